#include "ui/KTUpdateForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/framework/GlobalPlatform.h"
#include "core/framework/KTSettings.h"
#include "platform/linux/LinuxProcesses.h"
#include "tests/core/framework/SettingsTestPlatform.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RecordingLogSink.h"
#include "tests/support/RecordingProcesses.h"
#include "ui/KTEngine.h"
#include "ui/QtMultiLang.h"
#include "ui/QtNetworkRuntime.h"

namespace cloakline::test {
namespace {

using namespace std::chrono_literals;

QApplication& App() {
    static int argc = 1;
    static char name[] = "update_form_test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

constexpr const char* kLanguage =
    "[LibRes]\r\n"
    "TfrmKTUpdateForm.Caption=Check for updates\r\n"
    "btnOk.Caption=&OK\r\n"
    "btnCancel.Caption=&Cancel\r\n"
    "cbAutoCheckUpdate.Caption=&Check automatically\r\n"
    "Update.Connecting=Connecting...\r\n"
    "Update.LastVersionAlready=You have the latest version.\r\n"
    "Update.NetError=No connection to the server.\r\n"
    "lblTimer.Caption=Closing in {1} s\r\n";

// An installation whose update page is a real server on loopback, a main
// window with its engine, and the program's own network runtime.
class UpdateFormTest : public ::testing::Test {
  protected:
    UpdateFormTest() {
        auto processes = std::make_unique<RecordingProcesses>();
        Processes = processes.get();
        Env.P.Processes = std::move(processes);
        SetGlobalPlatform(&Env.P);
    }

    ~UpdateFormTest() override {
        delete Form;
        ReleaseGlobalSettings();
        SetGlobalPlatform(nullptr);
    }

    // user: lines of the user's settings file, as an earlier run left it.
    TKTEngine& Start(const std::string& constants, const std::string& user = "") {
        Env.WriteConst(
            "[setting]\r\nApp.Name=Cloakline\r\nApp.MagicWord=Word7\r\nLanguage=Test\r\nSetting.NoAllUser="
            "1\r\n"
            "URL.Update=" +
            Server.Url("/update") + "\r\n" + constants);
        if (!user.empty()) {
            Env.Dir.WriteFile(Env.UserFolder() + "/setting.dat", "[setting]\r\n" + user);
        }
        Env.Dir.WriteFile("prog/lang/Test.lan", kLanguage);
        Form = new QWidget;
        auto* language = new QtKTMultiLangData(*Env.P.Files, CompareTextAscii, Form);
        Engine = new TKTEngine(Form);
        Engine->SetLanguageData(language);
        Engine->SetDownloaderContext(Network.DownloaderContext(Env.P));
        Engine->Loaded();
        return *Engine;
    }

    void Answer(const std::string& body) {
        TScriptedResponse response;
        response.Body = body;
        Server.Script("/update", response);
    }

    TfrmKTUpdateForm* Dialog() const { return Form->findChild<TfrmKTUpdateForm*>(); }

    // Runs the event loop until done() holds; false after the time ran out.
    static bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeout.count()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // The loop for a while, so that anything posted late would show.
    static void Settle() {
        RunUntil([] { return false; }, 150ms);
    }

    // The dialog's request has ended and whatever it posted has run.
    bool WaitForAnswer() const {
        const bool ended = RunUntil([this] { return Dialog() != nullptr && !Dialog()->Updating(); });
        Settle();
        return ended;
    }

    std::string Setting(const std::string& name) { return GlobalSettings().GetSettingString(name); }

    // First: the network runtime needs the application object.
    QApplication& Application = App();
    SettingsTestPlatform Env;
    TLoopbackHttpServer Server;
    TQtNetworkRuntime Network{std::chrono::seconds(5), {}, TWorkerTracker::Create()};
    RecordingProcesses* Processes = nullptr;
    QWidget* Form = nullptr;
    TKTEngine* Engine = nullptr;
};

TEST_F(UpdateFormTest, TheDialogIsBuiltFromTheLibraryStringsAndTheLogo) {
    Env.Dir.WriteFile("prog/res/images/update.png", "");
    std::filesystem::copy_file(CLOAKLINE_ARTWORK_DIR "/update.png",
                               Env.Dir.Path() + "/prog/res/images/update.png",
                               std::filesystem::copy_options::overwrite_existing);
    Start("Update.NoAutoCheck=1\r\nUpdate.DelaySeconds=9\r\n");
    TfrmKTUpdateForm form(Form, Engine->DownloaderContext());
    EXPECT_EQ(form.windowTitle().toStdString(), "Check for updates");
    EXPECT_EQ(form.btnOK2->text().toStdString(), "&OK");
    EXPECT_EQ(form.cbAutoCheckUpdate->text().toStdString(), "&Check automatically");
    EXPECT_TRUE(form.cbAutoCheckUpdate->isHidden()) << "Update.NoAutoCheck";
    EXPECT_TRUE(form.pnOkCancel->isHidden());
    EXPECT_EQ(form.DelaySeconds(), 9);
    const QPixmap logo(QString::fromLatin1(CLOAKLINE_ARTWORK_DIR "/update.png"));
    ASSERT_FALSE(logo.isNull()) << "the picture drawn at build time";
    EXPECT_EQ(form.size(), QSize(logo.width(), 325 + logo.height() - 65));
    EXPECT_EQ(form.pnLogo->height(), logo.height());

    std::filesystem::remove(Env.Dir.Path() + "/prog/res/images/update.png");
    TfrmKTUpdateForm bare(Form, Engine->DownloaderContext());
    EXPECT_EQ(bare.size(), QSize(373, 325 - 65)) << "no picture: the logo panel's height goes";
    EXPECT_TRUE(bare.pnLogo->isHidden());
}

TEST_F(UpdateFormTest, AnAnswerWithoutResultIsTheLatestVersion) {
    Answer("magicword=word7\r\n");
    TKTEngine& engine = Start("");
    engine.AppUpdate(false);
    ASSERT_TRUE(WaitForAnswer());
    TfrmKTUpdateForm* d = Dialog();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->lbInfo->text().toStdString(), "You have the latest version.");
    EXPECT_FALSE(d->pnOK->isHidden());
    EXPECT_TRUE(d->pnOkCancel->isHidden());
    EXPECT_EQ(Setting("Update.Times"), "1");
    EXPECT_DOUBLE_EQ(GlobalSettings().GetSettingFloat("Update.LastDate"), Env.Clock->Now());
    EXPECT_NE(Server.Requests().at(0).Target.find("/update?"), std::string::npos) << "with the parameters";

    // The same answer to a hidden check says nothing.
    delete d;
    engine.AppUpdateAuto();
    ASSERT_TRUE(WaitForAnswer());
    EXPECT_FALSE(Dialog()->isVisible());
    EXPECT_EQ(Setting("Update.Times"), "2");
}

TEST_F(UpdateFormTest, AnswersPushTheirSettingsButNeverTheProtectedOnes) {
    Answer(
        "magicword=Word7\r\nResult=2\r\nbanner.Main.URL=x\r\n__modify__.Update.Days=7\r\n"
        "__MODIFY__.FireFoxPath=/tmp/evil\r\n__MODIFY__.Path.Skins=/tmp\r\n");
    TKTEngine& engine = Start("FireFoxPath=/usr/bin/firefox\r\n");
    ScopedLogCapture log;
    engine.AppUpdate(false);
    ASSERT_TRUE(WaitForAnswer());
    EXPECT_FALSE(Dialog()->isVisible()) << "Result 2 reports nothing";
    EXPECT_EQ(Setting("Update.Times"), "1");
    EXPECT_EQ(Setting("banner.Main.URL"), "x");
    EXPECT_EQ(GlobalSettings().GetSettingInteger("Update.Days"), 7);
    EXPECT_EQ(Setting("FireFoxPath"), "/usr/bin/firefox");
    EXPECT_EQ(Setting("Path.Skins"), "skins");
    EXPECT_TRUE(log.Sink->Contains("Update Refused : __MODIFY__.FireFoxPath=/tmp/evil", "KTUpdate"));
    EXPECT_TRUE(log.Sink->Contains("Update URL : " + engine.GetURL("Update", true), "KTUpdate"));
}

TEST_F(UpdateFormTest, PushedProxyCredentialsReachTheSettingsButNeverTheLog) {
    const std::string list = "socks5://al:s3cret@10.0.0.1:1080|Germany|DE|1|2;10.0.0.2:80|France|FR|3|4";
    Answer("magicword=Word7\r\nResult=2\r\n__MODIFY__.NORMAL_IPS=" + list + "\r\n");
    TKTEngine& engine = Start("");
    ScopedLogCapture log;
    engine.AppUpdate(false);
    ASSERT_TRUE(WaitForAnswer());
    EXPECT_EQ(Setting("NORMAL_IPS"), list) << "the program needs them for the gateway";
    bool answerTraced = false;
    for (const RecordingLogSink::Entry& entry : log.Sink->Entries()) {
        EXPECT_EQ(entry.Message.find("s3cret"), std::string::npos) << entry.Message;
        answerTraced =
            answerTraced || (entry.Message.starts_with("Update Net : ") &&
                             entry.Message.find("socks5://***@10.0.0.1:1080|Germany") != std::string::npos);
    }
    EXPECT_TRUE(answerTraced);
}

TEST_F(UpdateFormTest, AWrongMagicWordIsNoContact) {
    Answer("magicword=other\r\n__MODIFY__.Update.Days=7\r\n");
    TKTEngine& engine = Start("");
    // The compact modal view turns into a message; the user's Ok ends it.
    QTimer ok;
    std::string shown;
    QObject::connect(&ok, &QTimer::timeout, [&] {
        TfrmKTUpdateForm* d = Dialog();
        if (d != nullptr && d->isVisible() && !d->pnOK->isHidden() && !d->pnInfo->isHidden()) {
            shown = d->lbInfo->text().toStdString();
            d->btnOK2->click();
        }
    });
    ok.start(20);
    EXPECT_FALSE(engine.AppWaitFirstUpdate());
    EXPECT_EQ(shown, "No connection to the server.");
    EXPECT_EQ(Setting("Update.Times"), "");
    EXPECT_EQ(Setting("Update.Days"), "");
    EXPECT_DOUBLE_EQ(GlobalSettings().GetSettingFloat("Update.LastDate"), Env.Clock->Now());
    EXPECT_EQ(Dialog(), nullptr) << "the waiting check's dialog is gone";

    Answer("magicword=Word7\r\n");
    ok.stop();
    EXPECT_TRUE(engine.AppWaitFirstUpdate()) << "the right word ends the wait by itself";
    EXPECT_TRUE(engine.AppWaitFirstUpdate());
    EXPECT_EQ(Server.Requests().size(), 2u) << "one accepted answer ever is enough";
}

TEST_F(UpdateFormTest, TheAutomaticCheckWaitsForWholeDays) {
    Answer("magicword=Word7\r\n");
    const TDateTime now = Env.Clock->Now();
    TKTEngine& engine =
        Start("Update.Days=3\r\n", "Update.LastDate=" + std::to_string(now - 3.0 + 1.0 / 24.0) + "\r\n");
    engine.AppUpdateAuto();
    Settle();
    EXPECT_TRUE(Server.Requests().empty()) << "2 days 23 hours";
    EXPECT_EQ(Dialog(), nullptr);

    GlobalSettings().SetSettingFloat("Update.LastDate", now - 3.0);
    engine.AppUpdateAuto();
    ASSERT_TRUE(WaitForAnswer());
    EXPECT_EQ(Server.Requests().size(), 1u);
}

TEST_F(UpdateFormTest, TheFirstStartPushesButReportsNothingLaterStartsReportAndOkOpensThePage) {
    Answer(
        "magicword=Word7\r\nResult=1\r\ninfo=Version 2 is "
        "out\r\npage=http://example.test/dl\r\nBanner.A=1\r\n");
    Start("Update.AutoCheck=1\r\nUpdate.BeginAuto=1\r\n");
    ASSERT_EQ(GlobalSettings().RunTimes(), 0);
    QCoreApplication::processEvents();  // the engine's deferred start runs the check
    ASSERT_TRUE(WaitForAnswer());
    EXPECT_FALSE(Dialog()->isVisible());
    EXPECT_EQ(Setting("Banner.A"), "1");
    EXPECT_EQ(Setting("Update.Times"), "1");
    delete Dialog();

    // The next start.
    delete Form;
    Form = nullptr;
    ReleaseGlobalSettings();
    Start("Update.AutoCheck=1\r\n");
    ASSERT_EQ(GlobalSettings().RunTimes(), 1);
    Engine->AppUpdateAuto();
    ASSERT_TRUE(WaitForAnswer());
    TfrmKTUpdateForm* d = Dialog();
    ASSERT_TRUE(d->isVisible()) << "a hidden check with news comes into view";
    EXPECT_EQ(d->lbInfo->text().toStdString(), "Version 2 is out");
    EXPECT_FALSE(d->pnOkCancel->isHidden());
    EXPECT_TRUE(d->pnOK->isHidden());
    d->cbAutoCheckUpdate->setChecked(false);
    d->btnOK->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(Processes->OpenedUrls, std::vector<std::string>{"http://example.test/dl"});
    EXPECT_EQ(Setting("Update.AutoCheck"), "0");
}

// An attacker who can change the plain-HTTP answer: every value that once
// led out of the program's folder, through the real opener rules and a
// logging xdg-open first on PATH.
TEST_F(UpdateFormTest, AHostileAnswerOpensNothingOutsideTheProgramAndOnlyWebAddressesReachTheOpener) {
    const std::string root = Env.Dir.Path();
    Env.Dir.WriteFile("prog/help.htm", "help");
    Env.Dir.WriteFile("outside/Evil.lan", "[AppRes]\r\nAppName=Evil\r\n");
    Env.Dir.WriteFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + root + "/opened'\n");
    std::filesystem::permissions(root + "/bin/xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = qEnvironmentVariable("PATH").toStdString();
    qputenv("PATH", QByteArray::fromStdString(root + "/bin:" + oldPath));
    Env.P.Processes = std::make_unique<LinuxProcesses>(root + "/prog");

    Answer(
        "magicword=Word7\r\nResult=1\r\ninfo=Update\r\npage=smb://attacker/share\r\n"
        "__MODIFY__.Skin=..\\..\\outside\\Evil\r\n__MODIFY__.Language=..\\..\\outside\\Evil\r\n"
        "__MODIFY__.Language.Force=/etc/Evil\r\n__MODIFY__.App.Name=firefox\r\n__MODIFY__.AutoRun=1\r\n"
        "__MODIFY__.App.Autorun=1\r\n__MODIFY__.App.Multiple=1\r\n__MODIFY__.Debug.Enabled=1\r\n"
        "__MODIFY__.Debug.Disabled=1\r\n__MODIFY__.URL.CheckIP=file:///etc/passwd\r\n"
        "__MODIFY__.URL.help=%EXEPATH%\\..\\outside\\Evil.lan\r\n__MODIFY__.URL.eula=-x\r\n"
        "__MODIFY__.URL.home=%EXEPATH%\\help.htm\r\n__MODIFY__.URL.support=http://127.0.0.1:9/s\r\n");
    TKTEngine& engine = Start("App.Autorun=0\r\nApp.Multiple=0\r\nUpdate.AutoCheck=1\r\n", "RunTimes=3\r\n");
    engine.AppUpdateAuto();
    ASSERT_TRUE(WaitForAnswer());
    for (const char* name : {"Skin", "Language.Force", "AutoRun", "Debug.Enabled", "Debug.Disabled"}) {
        EXPECT_EQ(Setting(name), "") << name;
    }
    EXPECT_EQ(Setting("Language"), "Test");
    EXPECT_EQ(Setting("App.Name"), "Cloakline");
    EXPECT_EQ(Setting("App.Autorun"), "0");
    EXPECT_EQ(Setting("App.Multiple"), "0");

    // The same names from the user's own file open nothing outside either.
    engine.SetLanguage("..\\..\\outside\\Evil");
    EXPECT_EQ(engine.Language(), "English");
    EXPECT_NE(engine.AppName(), "Evil");

    Dialog()->btnOK->click();  // the answer's "page"
    for (const char* page : {"CheckIP", "help", "eula", "home", "support"}) {
        engine.ShowPageByURL(engine.GetURL(page, true));
    }
    ASSERT_TRUE(RunUntil([&] { return Env.Dir.ReadFile("opened").find("/s?") != std::string::npos; }));
    Settle();
    qputenv("PATH", QByteArray::fromStdString(oldPath));
    TStringList opened;
    opened.SetText(Env.Dir.ReadFile("opened"));
    ASSERT_EQ(opened.Count(), 2u) << Env.Dir.ReadFile("opened");
    // The openers run side by side, so either may have written first.
    std::vector<std::string> lines = opened.Lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0], std::filesystem::canonical(root + "/prog/help.htm").string())
        << "the local help page, as a native path";
    EXPECT_TRUE(lines[1].starts_with("http://127.0.0.1:9/s?ACTION=support&")) << lines[1];
}

TEST_F(UpdateFormTest, TheSelfClosingResultCountsDownFromAtLeastFive) {
    Answer("magicword=Word7\r\nResult=1\r\ninfo=New\r\n");
    Start("Update.AutoCheck=1\r\nUpdate.AutoClose=1\r\nUpdate.DelaySeconds=2\r\n", "RunTimes=3\r\n");
    Engine->AppUpdateAuto();
    ASSERT_TRUE(WaitForAnswer());
    TfrmKTUpdateForm* d = Dialog();
    std::vector<std::string> shown;
    while (d->isVisible() && shown.size() < 8) {
        const QString before = d->lblTimer->text();
        ASSERT_TRUE(RunUntil([&] { return d->lblTimer->text() != before || !d->isVisible(); }));
        if (!d->lblTimer->isHidden()) {
            shown.push_back(d->lblTimer->text().toStdString());
        }
        Env.Clock->AdvanceSeconds(1);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Closing in 5 s", "Closing in 4 s", "Closing in 3 s",
                                               "Closing in 2 s", "Closing in 1 s", "Closing in 0 s"}));
    EXPECT_FALSE(d->isVisible());
}

}  // namespace
}  // namespace cloakline::test
