// SPDX-License-Identifier: Apache-2.0
// The banner picture: a JPEG decoded with libjpeg when first painted and
// drawn at its natural size at the picture control's top-left corner.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

// An empty image when the bytes are not a JPEG libjpeg can read.
QImage decodeJpeg(const QByteArray &data);

class TImage : public QWidget
{
    Q_OBJECT

public:
    // resource: a Qt resource path holding the JPEG bytes.
    explicit TImage(QString resource, QWidget *parent = nullptr);

    bool decoded() const { return FDecoded; }
    const QImage &picture() const { return FPicture; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString FResource;
    QImage FPicture;
    bool FDecoded = false;
};
