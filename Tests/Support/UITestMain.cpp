// The test main of the window's suite: the temporary home of every test
// process (Support/TestEnvironment.h), then, once HOME is set, the process's
// one QApplication with the window's look and the bridge that runs the main
// queue on its event loop. Application attributes, where a test needs one, are
// set before the application is made, after the page renderer's own, as in
// the program. The platform comes from the environment (CTest sets
// QT_QPA_PLATFORM=offscreen). Each test starts with the window's process-wide
// state as a process of its own has it (see FreshWindowState).
#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/QtMainQueue.h"
#include "Lorvane/Shell/WebEngineStart.h"
#include "Lorvane/UI/Widgets/Look.h"
#include "Platform/DescriptionLanguage.h"
#include "Support/TestEnvironment.h"
#include "Support/UITestApplication.h"

#include <QApplication>
#include <QTimer>
#include <memory>

#include <gtest/gtest.h>

namespace {

class QtApplication : public ::testing::Environment {
public:
    void SetUp() override {
        lorvane::prepareWebEngine();
        application_ = std::make_unique<QApplication>(argc_, argv_);
        lorvane::LP::applyLook(*application_);
        mainQueue_ = lorvane::QtMainQueue::install();
        running = this;
    }
    void TearDown() override { quit(); }

    void quit() {
        if (!application_) return;
        QTimer::singleShot(0, application_.get(), &QCoreApplication::quit);
        QApplication::exec();
        platform::installMainQueue(nullptr);
        application_.reset();
    }

    static inline QtApplication* running = nullptr;

private:
    char name_[16] = "LorvaneAppTests";
    char* argv_[2] = {name_, nullptr};
    int argc_ = 1;
    std::unique_ptr<QApplication> application_;
    std::shared_ptr<lorvane::QtMainQueue> mainQueue_;
};

// Before each test, whatever an earlier one changed: the demo mask decides
// afresh, from the LORVANE_DEMO that test sets; the shared localizer speaks
// Russian, the language of a HOME without settings; and the platform's error
// texts are in English, as until a program sets its interface language.
class FreshWindowState : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        lorvane::DemoMask::forgetDecision();
        lorvane::Localizer::shared().setLanguage(lorvane::InterfaceLanguage::russian);
        platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
    }
};

}  // namespace

void lorvane::testing::quitApplication() {
    if (QtApplication::running) QtApplication::running->quit();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    lorvane::testing::addTemporaryHomeEnvironment();
    ::testing::AddGlobalTestEnvironment(new QtApplication);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshWindowState);
    return RUN_ALL_TESTS();
}
