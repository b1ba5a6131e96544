// LoadPicture on random and mutated BMP files: a picture, or an invalid-picture error.

#include "adapters/printing/BitmapPicture.h"
#include "controller/interfaces/RuntimeError.h"
#include "fuzz/MemoryFile.h"

#include <cstdlib>

using namespace orivance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MemoryFile file(data, size);
    try {
        const auto picture = BitmapPicture::load(file.path(), "barcodeimage.bmp");
        // A picture is whole and never larger than the limit, whatever its header said.
        const QImage& image = picture->image();
        if (image.isNull() || int64_t{image.width()} * image.height() > int64_t{1} << 22)
            std::abort();
    } catch (const RuntimeError& error) {
        if (error.Number() != RuntimeError::InvalidPicture)
            std::abort();
    }
    return 0;
}
