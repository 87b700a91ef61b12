#include "app/Vellumo.h"

#include "app/Application.h"
#include "app/Banner.h"
#include "app/Charset.h"
#include "app/RichPane.h"
#include "app/SaveDialog.h"
#include "platform/Shell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>

#include <cctype>
#include <optional>

TForm1 *Form1 = nullptr;
uint8_t ViewMode = 0;
std::string LaunchBuffer;

// The pictures live in the library's resources; a static library's
// resources are registered only when asked for by name.
static void loadResources()
{
    Q_INIT_RESOURCE(vellumo);
}

namespace
{

// The window's client reports nothing: no status text has anywhere to go.
constexpr int32_t ReportNothing = 0;
// Replies from SuccessBelow up to FailureFrom lead to another pass or end
// the fetch unseen; replies below and above them are shown.
constexpr int16_t SuccessBelow = 299;
constexpr int16_t FailureFrom = 400;

const char *const MakerHomePage = "http://www.quorvane.example/vellumo/";
const char *const SupportPage = "http://support.quorvane.example/clickcgi/click.cgi?maker=Quorvane";

// "MS Sans Serif" is a Windows face; the nearest sans-serif drawn at the same
// pixel height stands in for it.
QFont windowFont(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// A push button as the window's users know them: Return and keypad Enter
// press the focused one, as Space does, and the focus is drawn as a frame
// that is seen at a glance.
class TButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (!enter || (event->modifiers() & ~Qt::KeypadModifier)) {
            QPushButton::keyPressEvent(event);
            return;
        }
        // A held key presses once, as a held Space does.
        if (!event->isAutoRepeat())
            click();
        event->accept();
    }

    void paintEvent(QPaintEvent *event) override
    {
        QPushButton::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        const QColor colour = palette().color(QPalette::Highlight);
        const QRect r = rect().adjusted(FocusInset, FocusInset, -FocusInset, -FocusInset);
        painter.fillRect(r.left(), r.top(), r.width(), FocusWidth, colour);
        painter.fillRect(r.left(), r.bottom() - FocusWidth + 1, r.width(), FocusWidth, colour);
        painter.fillRect(r.left(), r.top(), FocusWidth, r.height(), colour);
        painter.fillRect(r.right() - FocusWidth + 1, r.top(), FocusWidth, r.height(), colour);
    }

private:
    static constexpr int FocusInset = 3;
    static constexpr int FocusWidth = 2;
};

QPushButton *makeButton(QWidget *parent, const char *name, const char *caption, int left)
{
    auto *button = new TButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 48, 73, 33);
    // Neither the default nor the cancel button: Enter in the address box starts nothing.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLineEdit *makeEdit(QWidget *parent, const char *name, int left, int top, int width)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(left, top, width, 21);
    return edit;
}

// Keeps "Header" and "Codes" disabled and the cursor busy for as long as a
// fetch runs, however the fetch ends.
class TFetchGuard
{
public:
    TFetchGuard(bool &flag, QPushButton *a, QPushButton *b)
        : FFlag(flag), FFirst(a), FSecond(b), FFocus(a->window()->focusWidget())
    {
        FFlag = true;
        FFirst->setEnabled(false);
        FSecond->setEnabled(false);
        FMovedTo = FFirst->window()->focusWidget();
        // Busy, not waiting: the other buttons and Escape still work.
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    ~TFetchGuard()
    {
        QApplication::restoreOverrideCursor();
        FFlag = false;
        FFirst->setEnabled(true);
        FSecond->setEnabled(true);
        // Disabling the pressed button pushed the focus on to "IE", where the
        // next Space would launch instead of fetching; it goes back unless the
        // user has moved it meanwhile.
        if (FFocus && FFocus != FMovedTo && FFirst->window()->focusWidget() == FMovedTo)
            FFocus->setFocus();
    }
    TFetchGuard(const TFetchGuard &) = delete;
    TFetchGuard &operator=(const TFetchGuard &) = delete;

private:
    bool &FFlag;
    QPushButton *FFirst;
    QPushButton *FSecond;
    QPointer<QWidget> FFocus;
    QPointer<QWidget> FMovedTo;
};

// How a server is named for the certificate choice: its host in lower case,
// since "LocalHost" and "localhost" are one server, and its port.
std::string siteOf(const std::string &host, int32_t port)
{
    std::string site = host;
    for (char &c : site)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return site + ":" + std::to_string(static_cast<uint16_t>(port));
}

} // namespace

std::string completedAddress(const std::string &address)
{
    if (address.empty())
        return address;
    if (address.rfind("//", 0) == 0)
        return "http:" + address;
    // A scheme is a letter, then letters, digits, "+", "-" or "."; what
    // looks like one but is followed by digits alone is a host and its port.
    size_t i = 0;
    if (std::isalpha(static_cast<unsigned char>(address[0]))) {
        i = 1;
        while (i < address.size() && (std::isalnum(static_cast<unsigned char>(address[i])) ||
                                      address[i] == '+' || address[i] == '-' || address[i] == '.'))
            ++i;
    }
    if (i > 0 && i < address.size() && address[i] == ':') {
        const size_t end = std::min(address.find_first_of("/?#", i + 1), address.size());
        const std::string after = address.substr(i + 1, end - i - 1);
        const bool port = !after.empty() && after.find_first_not_of("0123456789") == std::string::npos;
        if (!port)
            return address;
    }
    return "http://" + address;
}

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    loadResources();
    SetUpWindow();
    CreateControls();
    SetUpTabOrder();
    CreateSaveDialog();
    CreateHttpClient();
    BindHandlers();
}

void TForm1::SetUpWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vellumo         "));
    // System menu and minimise only: no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/vellumo/vellumo.png")));
    move(191, 104);
    resize(505, 401);
    setFont(windowFont(11, false));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
}

void TForm1::CreateControls()
{
    // Creation order is stacking order: a later control lies on top.
    Label1 = new QLabel(QStringLiteral("URL"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 80, 37, 20);
    Label1->setFont(windowFont(16, true));
    QPalette red = Label1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label1->setPalette(red);

    Image1 = new TImage(QStringLiteral(":/vellumo/banner.jpg"), this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 0, 489, 41);

    url = makeEdit(this, "url", 56, 80, 449);
    Button1 = makeButton(this, "Button1", "Header", 0);
    Button2 = makeButton(this, "Button2", "Codes", 72);
    Button3 = makeButton(this, "Button3", "IE", 144);

    memo1 = new TRichEdit(this);
    memo1->setObjectName(QStringLiteral("memo1"));
    memo1->setGeometry(0, 104, 505, 297);
    memo1->setMaxLength(0);
    memo1->appendLine(QString());
    memo1->document()->setModified(false);
    // The bytes a person cannot see, shown on request, and a find.
    memo1->setInvisibleViewEnabled(true);
    memo1->setFindEnabled(true);

    Button4 = makeButton(this, "Button4", "Export", 216);
    Button5 = makeButton(this, "Button5", "Quorvane", 288);
    Button6 = makeButton(this, "Button6", "Support Us", 360);
    Button7 = makeButton(this, "Button7", "Exit", 432);

    // Escape ends a fetch that would otherwise wait as long as the server
    // does; a message box that is open takes it first. With no fetch to end
    // it closes the find bar.
    auto *cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel, &QShortcut::activated, this, [this] {
        if (FFetching)
            CancelFetch();
        else
            memo1->closeFind();
    });

    // Never shown and out of the keyboard's reach: they only hold addresses.
    Edit1 = makeEdit(this, "Edit1", 128, 216, 121);
    Edit1->setText(QString::fromLatin1(MakerHomePage));
    Edit1->setFocusPolicy(Qt::NoFocus);
    Edit1->setVisible(false);
    Edit2 = makeEdit(this, "Edit2", 160, 256, 121);
    Edit2->setText(QString::fromLatin1(SupportPage));
    Edit2->setFocusPolicy(Qt::NoFocus);
    Edit2->setVisible(false);
}

void TForm1::SetUpTabOrder()
{
    QWidget *const order[] = {url, Button1, Button2, Button3, memo1, Button4, Button5, Button6, Button7};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    url->setFocus();
}

void TForm1::CreateSaveDialog()
{
    SaveDialog1 = std::make_unique<TSaveDialog>(this);
    SaveDialog1->DefaultExt = QStringLiteral("*.txt");
    SaveDialog1->Filter = QStringLiteral("Text file|*.txt|HTML file|*.html");
    SaveDialog1->FilterIndex = 1;
}

void TForm1::CreateHttpClient()
{
    NMHTTP1 = std::make_unique<TNMHTTP>(nullptr);
    NMHTTP1->Name = "NMHTTP1";
    NMHTTP1->Port = 0;
    NMHTTP1->ReportLevel = ReportNothing;
    NMHTTP1->Body = "Default.htm";
    NMHTTP1->Header = "Head.txt";
    NMHTTP1->InputFileMode = false;
    NMHTTP1->OutputFileMode = false;
    NMHTTP1->ProxyPort = 0;
    NMHTTP1->OnSuccess = [this](CmdType Cmd) { NMHTTP1Success(Cmd); };
    // An error reply is what a server sent as much as any other.
    NMHTTP1->OnFailure = [this](CmdType Cmd) { NMHTTP1Failure(Cmd); };
    // Each pass, with its server known, verifies the certificate unless the
    // user chose to look past it for that server.
    NMHTTP1->OnAboutToSend = [this](TObject *) {
        NMHTTP1->TlsVerify = FShownAnyway.count(siteOf(NMHTTP1->Host, NMHTTP1->Port)) == 0;
    };
    // Servers of today: the port in Host, redirects resolved as RFC 3986
    // says, chunked bodies shown decoded, and https.
    NMHTTP1->ModernRules = true;
    NMHTTP1->AllowHttps = true;
    NMHTTP1->AllowIPv6 = true;
    // The body comes here as it arrives instead of into Body: the pane can
    // show only so much of it, and a page without end must not fill memory.
    NMHTTP1->OnBodyData = [this](const char *data, size_t size) { return KeepBody(data, size); };
}

bool TForm1::KeepBody(const char *data, size_t size)
{
    // The body of a redirect is never looked at, so its reading stops at once.
    if (NMHTTP1->ReplyNumber >= SuccessBelow && NMHTTP1->ReplyNumber < FailureFrom)
        return false;
    return FPage.Add(NMHTTP1->Header, data, size);
}

void TForm1::BindHandlers()
{
    BindClick(Button1, &TForm1::Button1Click);
    BindClick(Button2, &TForm1::Button2Click);
    BindClick(Button3, &TForm1::Button3Click);
    BindClick(Button4, &TForm1::Button4Click);
    BindClick(Button5, &TForm1::Button5Click);
    BindClick(Button6, &TForm1::Button6Click);
    BindClick(Button7, &TForm1::Button7Click);
}

TForm1::~TForm1()
{
    // The client closes its connection before the controls it reports to go.
    NMHTTP1.reset();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BindClick(QPushButton *button, void (TForm1::*handler)(QObject *))
{
    // A click is one dispatched message: what escapes its handler goes to the
    // application's exception display, and the program goes on.
    connect(button, &QPushButton::clicked, this,
            [this, button, handler] { Application().Dispatch([&] { (this->*handler)(button); }); });
}

void TForm1::Button1Click(QObject *)
{
    Fetch(ViewHeader);
}

void TForm1::Button2Click(QObject *)
{
    Fetch(ViewBody);
}

void TForm1::Fetch(uint8_t mode)
{
    ViewMode = mode;
    // The address goes to the client exactly as typed.
    const std::string address = url->text().toUtf8().toStdString();
    // Looking past a certificate sends the request again; a redirect may
    // then meet another server that needs the same choice.
    for (;;) {
        FPage = TPageText(memo1->textLimit());
        std::optional<ECertificateError> refused;
        std::string site;
        {
            TFetchGuard guard(FFetching, Button1, Button2);
            try {
                NMHTTP1->Get(address);
                return;
            } catch (const ECertificateError &e) {
                site = siteOf(NMHTTP1->Host, NMHTTP1->Port);
                if (Application().Terminated || FShownAnyway.count(site))
                    throw;
                refused = e;
            }
        }
        const QString detail =
            QStringLiteral("The server at %1 has not proven who it is. You can look at its reply "
                           "anyway; this is remembered until Vellumo ends.")
                .arg(QString::fromStdString(site));
        if (!Application().OfferChoice(*refused, detail, QStringLiteral("Show Anyway")))
            return;
        FShownAnyway.insert(site);
    }
}

void TForm1::CancelFetch()
{
    if (FFetching)
        NMHTTP1->Cancel();
}

void TForm1::NMHTTP1Success(CmdType)
{
    ShowFetched();
}

void TForm1::NMHTTP1Failure(CmdType)
{
    ShowFetched();
}

void TForm1::ShowFetched()
{
    memo1->clearContent();
    // The marks keep what the reading could not, for the invisible view.
    TByteMarks marks;
    if (ViewMode == ViewHeader) {
        const QString header = decodeFetched(NMHTTP1->Header, marks);
        memo1->appendLine(header, marks);
        return;
    }
    const QString page = FPage.Text(NMHTTP1->Header, marks);
    FPage.Clear();
    memo1->appendLine(page, marks);
}

void TForm1::Button7Click(QObject *)
{
    EndProgram();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (!Application().Terminated)
        EndProgram();
    event->accept();
}

void TForm1::EndProgram()
{
    // A fetch in progress is cancelled rather than waited for; its error is
    // not shown, since the program is ending.
    Application().Terminate();
    if (FFetching)
        NMHTTP1->Abort();
}

void TForm1::Button3Click(QObject *)
{
    // The desktop reads a text without a scheme as a file name.
    Launch(completedAddress(url->text().toStdString()));
}

void TForm1::Button5Click(QObject *)
{
    Launch(Edit1->text().toStdString());
}

void TForm1::Button6Click(QObject *)
{
    Launch(Edit2->text().toStdString());
}

void TForm1::Launch(const std::string &text)
{
    LaunchBuffer = text;
    platform::ShellExecute(LaunchBuffer);
}

void TForm1::Button4Click(QObject *)
{
    if (!SaveDialog1->Execute())
        return;
    memo1->saveToFile(QFile::encodeName(SaveDialog1->FileName).toStdString());
}

#include "moc_Vellumo.cpp"
