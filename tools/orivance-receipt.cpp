// orivance-receipt CODE --pdf FILE [--png FILE]: one receipt request through the kiosk's own
// receipt selection, on the receipt printer's layout, into files: for previews and for checking
// layouts by eye. The shop address comes from the kiosk's configuration.

#include "adapters/core/Config.h"
#include "adapters/files/ApplicationLinux.h"
#include "adapters/printing/JobRenderer.h"
#include "adapters/printing/PrinterRig.h"
#include "controller/ReceiptPrinter.h"
#include "controller/interfaces/RuntimeError.h"

#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>
#include <optional>
#include <string>

namespace orivance {

namespace {

// Wrong usage ends with status 2, while a receipt that cannot be made or a file that cannot be
// written ends with 1, so a script can tell them apart.
int usage() {
    std::fprintf(stderr, "usage: orivance-receipt CODE --pdf FILE [--png FILE]\n");
    return 2;
}

// The bytes go to a temporary file that commit() renames onto path, so a failed write leaves an
// earlier file there as it was.
bool writePdf(const QByteArray& pdf, const QString& path) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(pdf) >= 0 && file.commit();
}

} // namespace

} // namespace orivance

using namespace orivance;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    if (argc < 2)
        return usage();
    const std::string code = argv[1];
    std::optional<QString> pdf;
    std::optional<QString> png;
    for (int index = 2; index < argc; index += 2) {
        const std::string option = argv[index];
        if (index + 1 >= argc)
            return usage();
        if (option == "--pdf")
            pdf = QString::fromLocal8Bit(argv[index + 1]);
        else if (option == "--png")
            png = QString::fromLocal8Bit(argv[index + 1]);
        else
            return usage();
    }
    if (!pdf)
        return usage();

    const Config config = Config::load();
    PrinterRig rig(config.drives());
    ApplicationLinux folder;
    ReceiptPrinter receipts(rig.printer, folder,
                            {config.value("shop/host"), config.value("shop/page")});
    try {
        receipts.PrintReceipt(code);
    } catch (const RuntimeError& error) {
        std::fprintf(stderr, "orivance-receipt: error %d: %s\n", error.Number(), error.what());
        return 1;
    }
    const PrintJob& job = rig.lastJob();
    JobRenderer renderer;
    if (!writePdf(renderer.pdf(job), *pdf)) {
        std::fprintf(stderr, "orivance-receipt: cannot write %s\n", qPrintable(*pdf));
        return 1;
    }
    if (png && !renderer.image(job).save(*png, "PNG")) {
        std::fprintf(stderr, "orivance-receipt: cannot write %s\n", qPrintable(*png));
        return 1;
    }
    return 0;
}
