#pragma once

#include "controller/interfaces/Application.h"
#include "controller/interfaces/PrinterDevice.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orivance {

// The two settings that complete the web address printed at the foot of every receipt.
struct ShopAddress {
    std::string hostName;
    std::string pageName;
};

// The kiosk's demonstration receipts on the default printer. Each receipt is one print job; the
// routines hand layout state to each other only through the printer's own properties.
class ReceiptPrinter {
public:
    ReceiptPrinter(PrinterDevice& printer, Application& app, ShopAddress shop)
        : m_printer(printer), m_app(app), m_shop(std::move(shop)) {}

    // Prints the receipt that the code selects ("1" to "5"), or the error receipt. A receipt that
    // fails part way is discarded whole, and the error goes on to the caller.
    void PrintReceipt(const std::string& code);

    void PrintBlankLines(int16_t count);
    void PrintCentered(const std::string& text);
    void PrintCinemaHeader();
    void PrintTravelHeader();

    void PrintSalesDraft();
    void PrintGiftCertificate();
    void PrintTravelTicket();
    void PrintCoupon();
    void PrintRecipe();

private:
    // A rule across the page at the current line; it ends past the right edge, where the device
    // clips it.
    void printRule();

    PrinterDevice& m_printer;
    Application& m_app;
    ShopAddress m_shop;
    std::unique_ptr<Picture> m_barcodePicture; // the last coupon's, kept until the next one
};

// Where the coupon's bar-code picture starts, in whole millimetres: from the page's printable
// width and the picture's width as the coupon converts it (HIMETRIC taken as twips, so about 1.76
// times too wide). Throws Overflow when the width leaves 16 bits or the arithmetic is not finite.
float CouponPictureX(float scaleWidth, float convertedWidth);

} // namespace orivance
