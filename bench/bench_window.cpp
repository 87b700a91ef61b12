// SPDX-License-Identifier: Apache-2.0
// The window's figures, in one run:
//  - start to first paint: a fresh process that shows the main window, against
//    the same process showing an empty Qt window of the same size (ratio);
//  - a click on "Codes" until the pane holds a 60 KB page from nginx, against
//    curl fetching the same page;
//  - switching the invisible view on over that page, against the click.
// Usage: bench_window [runs per figure, default 9]
//        bench_window --show SECONDS   (the window with a fetched page, for a screenshot)
//        bench_window --shoot-redirects FILE   (the header of a redirect chain, drawn to a PNG)
//        bench_window --shoot-invisible FILE.png   (the window with a page full of
//                     invisible bytes and the view on, drawn into a picture)
// Uses the platform named by QT_QPA_PLATFORM, offscreen when there is no display.
#include "app/Application.h"
#include "app/InvisibleView.h"
#include "app/RichPane.h"
#include "app/Vellumo.h"
#include "support/NginxServer.h"
#include "support/ProgramRun.h"
#include "support/ScriptedPeer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Reports, on stdout, once the first frame of the window has been painted:
// the first paint event schedules the report behind the rest of that frame.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !FSeen) {
            FSeen = true;
            QTimer::singleShot(0, qApp, [] {
                std::printf("painted\n");
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool FSeen = false;
};

int childShow(int argc, char **argv, bool mainWindow)
{
    QApplication app(argc, argv);
    FirstPaint probe;
    app.installEventFilter(&probe);
    std::unique_ptr<QWidget> window;
    if (mainWindow) {
        window = std::make_unique<TForm1>();
    } else {
        window = std::make_unique<QWidget>();
        window->resize(505, 401);
    }
    window->show();
    return QApplication::exec();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// From the start of the process to its report of the first paint.
double startToPaint(const QString &self, const char *mode)
{
    PipedChild child;
    QElapsedTimer clock;
    clock.start();
    if (!child.start({self.toStdString(), mode}))
        return -1;
    std::string out;
    if (!child.readUntil(out, "painted", 10000)) {
        child.Stop();
        return -1;
    }
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (child.Wait(10000) == -2)
        child.Stop();
    return ms;
}

double curlMs(const std::string &url)
{
    RunOptions o;
    o.timeLimitMs = 30000;
    QElapsedTimer clock;
    clock.start();
    if (run({"curl", "-s", "-o", "/dev/null", url}, o).status != 0)
        return -1;
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

std::string page60k()
{
    const size_t size = 60 * 1024;
    const std::string tail = "<!--  -->\n</body>\n</html>\n";
    std::string page = "<html>\n<head><title>Sixty kilobytes</title></head>\n<body>\n";
    for (int i = 0;; ++i) {
        const std::string row =
            "<p class=\"row\">Row " + std::to_string(i) + " of the page, as a server sends it.</p>\n";
        if (page.size() + row.size() + tail.size() > size)
            break;
        page += row;
    }
    // Filled up to the exact size inside a comment.
    page += "<!-- " + std::string(size - page.size() - tail.size(), '.') + tail.substr(5);
    return page;
}

// What a page may carry unseen: a BOM, CR LF and bare LF and a lone CR, tabs
// and blanks at line ends, a no-break and a zero-width space, bytes that are
// not UTF-8.
std::string pageOfInvisibles()
{
    return "\xEF\xBB\xBF<!DOCTYPE html>\r\n<html>\r\n<head>\r\n\t<meta charset=\"utf-8\">  \r\n"
           "\t<title>Caf\xC3\xA9\xC2\xA0menu</title>\n</head>\r\n<body>\r\n"
           "<p>Price:\xE2\x80\x8B 4\xA0\x80</p>\r\n<p>Copied from a letter: \x93quoted\x94</p>\r"
           "<p>Tab\tand\ttab </p>\n</body>\r\n</html>\r\n";
}

int showForScreenshot(int argc, char **argv, int seconds)
{
    QApplication app(argc, argv);
    NginxServer nginx;
    const std::string path = nginx.addFile("index.html", page60k());
    TForm1 form;
    Form1 = &form;
    Application().MainForm = &form;
    form.show();
    QTimer::singleShot(300, &form, [&] {
        form.url->setText(QString::fromStdString(nginx.url(path)));
        form.Button2->click();
        // The pane scrolls to its caret at the end; the picture shows the top.
        form.memo1->moveCursor(QTextCursor::Start);
        std::printf("ready\n");
        std::fflush(stdout);
    });
    QTimer::singleShot(seconds * 1000, &app, [] { QCoreApplication::exit(0); });
    return QApplication::exec();
}

// "Header" on an address that answers 301, then 302, then 200, drawn by the
// window itself into file.
int shootRedirects(int argc, char **argv, const QString &file)
{
    QApplication app(argc, argv);
    const std::string page = "<!DOCTYPE html>\n<title>Guide</title>\n<p>The guide.</p>\n";
    ScriptedPeer peer(ScriptedPeer::httpReplies({
        "HTTP/1.1 301 Moved Permanently\r\nServer: nginx\r\nDate: Tue, 01 Dec 2026 09:30:00 GMT\r\n"
        "Content-Type: text/html\r\nContent-Length: 0\r\nLocation: /docs/\r\nConnection: close\r\n\r\n",
        "HTTP/1.1 302 Found\r\nServer: nginx\r\nDate: Tue, 01 Dec 2026 09:30:00 GMT\r\n"
        "Content-Length: 0\r\nLocation: /docs/guide.html\r\nSet-Cookie: session=4f2a; path=/\r\n"
        "Connection: close\r\n\r\n",
        "HTTP/1.1 200 OK\r\nServer: nginx\r\nDate: Tue, 01 Dec 2026 09:30:00 GMT\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
            std::to_string(page.size()) +
            "\r\nLast-Modified: Mon, 30 Nov 2026 18:00:00 GMT\r\nConnection: close\r\n\r\n" + page,
    }));
    TForm1 form;
    Form1 = &form;
    Application().MainForm = &form;
    form.show();
    int status = 1;
    QTimer::singleShot(300, &form, [&] {
        form.url->setText(QString::fromStdString("http://" + peer.address() + "/guide"));
        form.Button1->click();
        form.memo1->moveCursor(QTextCursor::Start);
        // Drawn once the pane has been laid out and painted with its text.
        QTimer::singleShot(500, &form, [&] {
            status = form.grab().save(file, "PNG") ? 0 : 1;
            QCoreApplication::exit(0);
        });
    });
    QApplication::exec();
    return status;
}

// The window draws itself into the picture: what it shows is what a screen
// would, without a screen grabber.
int shootInvisible(int argc, char **argv, const char *file)
{
    QApplication app(argc, argv);
    NginxServer nginx;
    const std::string path = nginx.addFile("index.html", pageOfInvisibles());
    TForm1 form;
    Form1 = &form;
    Application().MainForm = &form;
    form.show();
    form.url->setText(QString::fromStdString(nginx.url(path)));
    form.Button2->click();
    form.memo1->moveCursor(QTextCursor::Start);
    form.memo1->setInvisibleShown(true);
    QTest::qWait(500);
    return form.grab().save(QString::fromLocal8Bit(file), "PNG") ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], "--child-window") == 0)
        return childShow(argc, argv, true);
    if (argc > 1 && std::strcmp(argv[1], "--child-empty") == 0)
        return childShow(argc, argv, false);
    if (argc > 2 && std::strcmp(argv[1], "--shoot-redirects") == 0)
        return shootRedirects(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc > 2 && std::strcmp(argv[1], "--show") == 0)
        return showForScreenshot(argc, argv, std::max(1, std::atoi(argv[2])));
    if (argc > 2 && std::strcmp(argv[1], "--shoot-invisible") == 0)
        return shootInvisible(argc, argv, argv[2]);

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();

    // Start to first paint, the two kinds taking turns.
    std::vector<double> window, empty;
    startToPaint(self, "--child-window"); // warms the file cache
    for (int i = 0; i < runs; ++i) {
        window.push_back(startToPaint(self, "--child-window"));
        empty.push_back(startToPaint(self, "--child-empty"));
    }

    // "Codes" on a 60 KB page, against curl on the same page.
    NginxServer nginx;
    const std::string page = page60k();
    const std::string url = nginx.url(nginx.addFile("page60k.html", page));
    TForm1 form;
    Application().MainForm = &form;
    form.show();
    form.url->setText(QString::fromStdString(url));
    std::vector<double> codes, curl;
    bool filled = true;
    for (int i = 0; i < runs; ++i) {
        form.memo1->clearContent();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        codes.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        filled = filled && form.memo1->textLength() == static_cast<int>(page.size()) + 2;
        curl.push_back(curlMs(url));
    }

    // The invisible view over that page: one rendering of all of it.
    std::vector<double> invisible;
    for (int i = 0; i < runs; ++i) {
        form.memo1->setInvisibleShown(false);
        form.memo1->invisibleView()->invalidate();
        QElapsedTimer clock;
        clock.start();
        form.memo1->setInvisibleShown(true);
        invisible.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    form.memo1->setInvisibleShown(false);

    std::printf("bench_window: medians of %d runs, platform %s\n", runs,
                qPrintable(QGuiApplication::platformName()));
    std::printf("%-44s %10s %10s %8s\n", "figure", "vellumo", "reference", "ratio");
    const double w = median(window), e = median(empty);
    std::printf("%-44s %8.1f ms %8.1f ms %8.2f\n", "start to first paint (ref: empty Qt window)", w, e,
                e > 0 ? w / e : 0);
    const double c = median(codes), r = median(curl);
    std::printf("%-44s %8.1f ms %8.1f ms %8.2f\n", "Codes click to pane filled, 60 KB (ref: curl)", c, r,
                r > 0 ? c / r : 0);
    const double v = median(invisible);
    std::printf("%-44s %8.1f ms %8.1f ms %8.2f\n", "invisible view on, 60 KB (ref: Codes click)", v, c,
                c > 0 ? v / c : 0);
    if (!filled)
        std::printf("warning: the pane did not hold the whole page after a click\n");
    return 0;
}
