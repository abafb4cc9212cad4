/*
 * Converts between RgbImage, a packed buffer of three bytes per pixel, and PNG files through
 * libpng's simplified png_image interface. WritePng checks the buffer against width and height,
 * encodes into memory, then hands the bytes to WriteDiskFile. ReadPng opens the file and rejects
 * oversized images before allocating anything. It then decodes straight into RGB. Each failure is
 * thrown as std::runtime_error carrying the path and libpng's message.
 */
#include "Platform/Png.h"

#include "Platform/Paths.h"

#include <png.h>

#include <stdexcept>
#include <string>

namespace Platform {

void WritePng(const std::string& path, const RgbImage& image) {
    // The buffer must hold exactly width*height*3 bytes, so a 4x2 image needs 24. The product is
    // taken in std::size_t.
    if (image.width == 0 || image.height == 0 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        throw std::runtime_error("Image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                                 " with " + std::to_string(image.rgb.size()) + " bytes of pixels");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    png.flags = PNG_IMAGE_FLAG_FAST;
    // Made in memory, then written as every file of the machine is.
    png_alloc_size_t size = 0;
    // A row stride of 0 means the rows are packed back to back. This first call only measures the
    // encoded size into `size`.
    if (png_image_write_get_memory_size(png, size, 0, image.rgb.data(), 0, nullptr) == 0)
        throw std::runtime_error("cannot make the picture of " + path + ": " + png.message);
    std::string bytes(size, '\0');
    if (png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr) == 0)
        throw std::runtime_error("cannot make the picture of " + path + ": " + png.message);
    // Trimmed to the size that the encoding call stored back.
    bytes.resize(size);
    WriteDiskFile(path, bytes);
}

RgbImage ReadPng(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw std::runtime_error("Cannot read " + path + ": " + png.message);
    // Asking for RGB makes libpng convert any other pixel format to three bytes per pixel, and
    // PNG_IMAGE_SIZE then sizes the buffer to match.
    png.format = PNG_FORMAT_RGB;
    // Checked before allocating, with the product taken in 64 bits. From here the read is open, so
    // each failure frees png before throwing.
    if (static_cast<std::uint64_t>(png.width) * png.height > (1u << 26)) {
        png_image_free(&png);
        throw std::runtime_error("Image too large: " + path);
    }
    RgbImage image;
    image.width = png.width;
    image.height = png.height;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        const std::string message = png.message;
        png_image_free(&png);
        throw std::runtime_error("Cannot read " + path + ": " + message);
    }
    return image;
}

}  // namespace Platform
