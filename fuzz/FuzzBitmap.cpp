// LoadPicture on random and mutated BMP files: a picture, or an invalid-picture error.

#include "fuzz/MemoryFile.h"
#include "platform/RuntimeError.h"
#include "platform/linux/printing/BitmapPicture.h"

#include <cstdlib>

using namespace orivance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MemoryFile file(data, size);
    try {
        const auto picture = BitmapPicture::load(file.path(), "barcodeimage.bmp");
        if (picture->image().isNull())
            std::abort();
    } catch (const RuntimeError& error) {
        if (error.Number() != RuntimeError::InvalidPicture)
            std::abort();
    }
    return 0;
}
