#include "app/Vellumo.h"

#include "app/Application.h"
#include "app/Banner.h"
#include "app/Charset.h"
#include "app/RichPane.h"
#include "app/SaveDialog.h"
#include "platform/Shell.h"
#include "text/Shown.h"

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
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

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

// What browsers show under "Advanced", in the server's own words made safe.
QString certificateDetail(const std::string &site, const ws::TTlsCertificate &certificate)
{
    const auto shown = [](const std::string &text) { return decodeFetched(shownText(text)); };
    return QStringLiteral("The server at %1 has not proven who it is. You can look at its reply anyway; "
                          "this certificate is then taken there until Vellumo ends, and any other "
                          "certificate is asked about again.\n\n"
                          "Subject: %2\nIssuer: %3\nValid from %4 to %5\nSHA-256 fingerprint: %6")
        .arg(shown(site), shown(certificate.Subject), shown(certificate.Issuer), shown(certificate.NotBefore),
             shown(certificate.NotAfter), shown(certificate.Fingerprint));
}

// Marks of a text that stands at offset in the pane, added to those before it.
void appendMarks(TByteMarks &to, const TByteMarks &from, qsizetype offset)
{
    for (TByteMark mark : from) {
        mark.At += offset;
        to.push_back(std::move(mark));
    }
}

} // namespace

// The address in the title for as long as its fetch runs, however it ends.
class TForm1::TTitleFetching
{
public:
    TTitleFetching(TForm1 &form, const std::string &address) : FForm(form)
    {
        FForm.FTitleFetching = shownText(address);
        FForm.UpdateTitle();
    }
    ~TTitleFetching()
    {
        FForm.FTitleFetching.clear();
        FForm.UpdateTitle();
    }
    TTitleFetching(const TTitleFetching &) = delete;
    TTitleFetching &operator=(const TTitleFetching &) = delete;

private:
    TForm1 &FForm;
};

namespace
{

bool isNameCharacter(unsigned char c)
{
    // Bytes above 127 are an international name's, for IDNA to sort out.
    return std::isalnum(c) || c == '-' || c >= 0x80;
}

// The length of the host at the start of text: a name of dot-separated
// labels (a dotted address is one), or an IPv6 address in brackets; 0 when
// text does not start with one.
size_t hostLength(std::string_view text)
{
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos || close < 3)
            return 0;
        const std::string_view inside = text.substr(1, close - 1);
        if (inside.find(':') == std::string_view::npos ||
            inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return 0;
        return close + 1;
    }
    constexpr size_t MaxLabel = 63;
    size_t i = 0;
    for (;;) {
        const size_t start = i;
        while (i < text.size() && isNameCharacter(static_cast<unsigned char>(text[i])))
            ++i;
        const size_t label = i - start;
        if (label == 0 || label > MaxLabel || text[start] == '-' || text[i - 1] == '-')
            return 0;
        if (i >= text.size() || text[i] != '.')
            return i;
        ++i;
        // A name may end in the root's dot.
        if (i >= text.size() || !isNameCharacter(static_cast<unsigned char>(text[i])))
            return i;
    }
}

// host, then ":port", then a path, query or fragment, with no blank or
// control character anywhere.
bool isPlainHost(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return false;
    }
    size_t i = hostLength(text);
    if (i == 0)
        return false;
    if (i < text.size() && text[i] == ':') {
        constexpr size_t MaxPortDigits = 5;
        const size_t digits = std::min(text.find_first_not_of("0123456789", i + 1), text.size()) - (i + 1);
        if (digits == 0 || digits > MaxPortDigits ||
            std::stoul(std::string(text.substr(i + 1, digits))) > 65535)
            return false;
        i += 1 + digits;
    }
    return i == text.size() || text[i] == '/' || text[i] == '?' || text[i] == '#';
}

} // namespace

std::string completedAddress(const std::string &address)
{
    if (address.rfind("//", 0) == 0)
        return isPlainHost(std::string_view(address).substr(2)) ? "http:" + address : address;
    return isPlainHost(address) ? "http://" + address : address;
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
    UpdateTitle();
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
    // Each pass, with its server known, verifies the certificate; one that
    // the user chose to look past at that server passes, and no other.
    NMHTTP1->OnAboutToSend = [this](TObject *) {
        const auto accepted = FShownAnyway.find(siteOf(NMHTTP1->Host, NMHTTP1->Port));
        NMHTTP1->TlsAccepted = accepted == FShownAnyway.end() ? std::set<std::string>() : accepted->second;
    };
    // Servers of today: the port in Host, redirects resolved as RFC 3986
    // says, chunked bodies shown decoded, and https. A reply that a strict
    // client refuses is shown all the same (StrictReplies stays off): the
    // broken line is what its user came to see.
    NMHTTP1->ModernRules = true;
    NMHTTP1->AllowHttps = true;
    NMHTTP1->AllowIPv6 = true;
    // The body comes here as it arrives instead of into Body: the pane can
    // show only so much of it, and a page without end must not fill memory.
    NMHTTP1->OnBodyData = [this](const char *data, size_t size) { return KeepBody(data, size); };
    // Each redirect followed is shown before the reply it led to, as a
    // person checking redirects wants them. Past what the pane can hold
    // nothing more is kept: it could not be shown.
    NMHTTP1->OnRedirect = [this](bool &) {
        if (FHops.size() > memo1->textLimit())
            return;
        TByteMarks marks;
        const QString hop = decodeFetched(NMHTTP1->Header, marks);
        appendMarks(FHopMarks, marks, FHops.size());
        FHops += hop;
    };
}

bool TForm1::KeepBody(const char *data, size_t size)
{
    // The body of a redirect that is followed is never looked at, so its
    // reading stops at once; one that is not followed is the reply shown.
    if (NMHTTP1->FollowsRedirect(NMHTTP1->ReplyNumber))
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
        FHops.clear();
        FHopMarks.clear();
        std::optional<ECertificateError> refused;
        std::string site;
        ws::TTlsCertificate certificate;
        {
            TFetchGuard guard(FFetching, Button1, Button2);
            const TTitleFetching title(*this, address);
            try {
                NMHTTP1->Get(address);
                return;
            } catch (const ECertificateError &e) {
                site = siteOf(NMHTTP1->Host, NMHTTP1->Port);
                certificate = NMHTTP1->TlsPeer;
                const auto accepted = FShownAnyway.find(site);
                // Without a certificate there is nothing to look past; one
                // already looked past that fails anyway is not offered again.
                if (Application().Terminated || certificate.Fingerprint.empty() ||
                    (accepted != FShownAnyway.end() && accepted->second.count(certificate.Fingerprint)))
                    throw;
                refused = e;
            }
        }
        if (!Application().OfferChoice(*refused, certificateDetail(site, certificate),
                                       QStringLiteral("Show Anyway")))
            return;
        FShownAnyway[site].insert(certificate.Fingerprint);
    }
}

void TForm1::UpdateTitle()
{
    // The product name alone keeps its nine blanks, as the window was designed.
    if (FTitleFetching.empty() && !FTitleUnverified && FTitleLenient.empty()) {
        setWindowTitle(QStringLiteral("Vellumo         "));
        return;
    }
    const std::string dash = " \xE2\x80\x94 ";
    std::string title = "Vellumo";
    if (!FTitleFetching.empty())
        title += dash + "fetching " + FTitleFetching + ", Escape cancels";
    if (FTitleUnverified)
        title += dash + "certificate not verified";
    if (!FTitleLenient.empty())
        title += dash + "would fail a strict client: " + FTitleLenient;
    setWindowTitle(QString::fromUtf8(title));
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
    // Said before the pane is filled: a pane that cannot take it all still
    // shows the reply the notes are about, which came over this connection.
    FTitleUnverified = NMHTTP1->TlsLookedPast;
    FTitleLenient = NMHTTP1->StrictFault;
    UpdateTitle();
    memo1->clearContent();
    // The marks keep what the reading could not, for the invisible view; a
    // redirect's marks stand where its header stands in the pane.
    TByteMarks marks = std::exchange(FHopMarks, TByteMarks());
    const QString hops = std::exchange(FHops, QString());
    if (ViewMode == ViewHeader) {
        TByteMarks headerMarks;
        const QString header = decodeFetched(NMHTTP1->Header, headerMarks);
        appendMarks(marks, headerMarks, hops.size());
        memo1->appendLine(hops + header, marks);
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

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The controls keep their designed places, so a maximised window is
    // the layout in one corner of a black screen. The frame offers no
    // maximise button, but some window managers maximise all the same (a
    // double click on the title): the window goes back to its size.
    if (event->type() == QEvent::WindowStateChange && windowState().testFlag(Qt::WindowMaximized))
        QTimer::singleShot(0, this, [this] { setWindowState(windowState() & ~Qt::WindowMaximized); });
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
