/*
 * Turns JPEG bytes into an RGB image and paints it. The first paint event reads the resource and
 * passes its bytes through decodeJpeg to readJpeg; later paints reuse the stored picture. A
 * libjpeg error jumps back into readJpeg, which reports failure, and the caller gets an empty
 * image.
 */
#include "app/Banner.h"

#include <QFile>
#include <QPainter>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace
{

struct TErrorManager {
    // Must stay the first member: errorExit casts the pointer to Pub back to the whole struct.
    jpeg_error_mgr Pub;
    std::jmp_buf Escape;
};

// libjpeg's default error exit ends the process; ours returns to the decoder.
[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<TErrorManager *>(cinfo->err)->Escape, 1);
}

void quietMessage(j_common_ptr) {}

// Only plain C objects live in this frame: the long jump out of libjpeg
// must not skip a destructor. The image lives in the caller.
bool readJpeg(const unsigned char *data, unsigned long size, QImage *out)
{
    jpeg_decompress_struct cinfo;
    TErrorManager err;
    cinfo.err = jpeg_std_error(&err.Pub);
    // Set after jpeg_std_error, which fills in every handler and would overwrite these two.
    err.Pub.error_exit = errorExit;
    err.Pub.output_message = quietMessage;
    // Returns 0 when armed and 1 after errorExit jumps, so it has to precede the libjpeg calls
    // that can fail.
    if (setjmp(err.Escape)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    // Goes between reading the header, which picks a default, and starting; greyscale then also
    // yields three bytes per pixel.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *out = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                  QImage::Format_RGB888);
    if (out->isNull() || cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // QImage pads rows to four bytes: 5 pixels take 15 bytes but occupy 16, so each row's
        // address is asked for.
        JSAMPROW row = out->scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

QImage decodeJpeg(const QByteArray &data)
{
    QImage image;
    // An error midway leaves image partly filled, so failure returns a new empty one.
    if (data.isEmpty() || !readJpeg(reinterpret_cast<const unsigned char *>(data.constData()),
                                    static_cast<unsigned long>(data.size()), &image))
        return {};
    return image;
}

TImage::TImage(QString resource, QWidget *parent) : QWidget(parent), FResource(std::move(resource)) {}

void TImage::paintEvent(QPaintEvent *)
{
    if (!FDecoded) {
        // Set before the attempt, so an unreadable resource is tried once and not on every paint.
        FDecoded = true;
        QFile file(FResource);
        if (file.open(QIODevice::ReadOnly))
            FPicture = decodeJpeg(file.readAll());
    }
    if (!FPicture.isNull()) {
        QPainter painter(this);
        painter.drawImage(0, 0, FPicture);
    }
}

#include "moc_Banner.cpp"
