// SPDX-License-Identifier: Apache-2.0
// The main window unit: the window TForm1 with its controls and commands,
// and the unit's state shared by the commands.
#pragma once

#include "app/Charset.h"
#include "app/PageText.h"
#include "http/NMHttp.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class TImage;
class TRichEdit;
class TSaveDialog;

class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Component fields, in declaration order. The controls belong to the
    // window as its Qt children; the client and the dialog, which are no
    // widgets, belong to these fields.
    QLabel *Label1 = nullptr;
    QLineEdit *url = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    std::unique_ptr<TNMHTTP> NMHTTP1;
    TRichEdit *memo1 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button7 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    std::unique_ptr<TSaveDialog> SaveDialog1;
    TImage *Image1 = nullptr;

    // Handlers, in declaration order.
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void NMHTTP1Success(CmdType Cmd);
    void NMHTTP1Failure(CmdType Cmd);
    void Button7Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void Button5Click(QObject *Sender);
    void Button6Click(QObject *Sender);
    void Button4Click(QObject *Sender);

    // True while a fetch command waits for its reply.
    bool Fetching() const { return FFetching; }
    // Ends the running fetch as the component ends a cancelled wait, with
    // its message; nothing when no fetch runs.
    void CancelFetch();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class TTitleFetching;

    void SetUpWindow();
    void CreateControls();
    void SetUpTabOrder();
    void CreateSaveDialog();
    void CreateHttpClient();
    void BindHandlers();

    void Fetch(uint8_t mode);
    bool KeepBody(const char *data, size_t size);
    void ShowFetched();
    // The caption, from the three FTitle members below.
    void UpdateTitle();
    void Launch(const std::string &text);
    void EndProgram();
    void BindClick(QPushButton *button, void (TForm1::*handler)(QObject *));

    // The body of the fetch in progress, as far as the pane can show it.
    TPageText FPage{0};
    // The headers of the redirects the fetch in progress followed, in the
    // order received, as far as the pane can show them.
    QString FHops;
    TByteMarks FHopMarks;
    // The address being fetched (as typed, passed through shownText()), empty when idle.
    std::string FTitleFetching;
    // The reply shown in the pane came over a certificate the user chose to look past.
    bool FTitleUnverified = false;
    // Empty, or why the reply shown in the pane would not pass a strict client.
    std::string FTitleLenient;
    bool FFetching = false;
    // The SHA-256 fingerprints of the certificates the user chose to look
    // past, by "host:port". Kept for this run only, never written anywhere.
    std::map<std::string, std::set<std::string>> FShownAnyway;
};

// The one main window, set when the program creates it.
extern TForm1 *Form1;
// What the next successful fetch shows: ViewHeader the response header,
// anything else (ViewBody after "Codes") the body.
extern uint8_t ViewMode;
constexpr uint8_t ViewHeader = 1;
constexpr uint8_t ViewBody = 2;
// The text handed to the shell by the latest launch command. It grows with
// the text, so the shell always gets all of it.
extern std::string LaunchBuffer;

// The address with "http://" in front when it is plainly a host: a name or an
// address ("www.example.org", "127.0.0.1", "[::1]"), with an optional port
// and path ("localhost:8080/page"), or such a host after "//". Anything else
// (a file name, an address with a scheme, blanks around it) is returned as
// it is, for the desktop to make of it what it will.
std::string completedAddress(const std::string &address);
