#include <QApplication>
#include <QMessageBox>

QString placeholderNotice();

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMessageBox::information(nullptr, QStringLiteral("Vellumo"), placeholderNotice());
    return 0;
}
