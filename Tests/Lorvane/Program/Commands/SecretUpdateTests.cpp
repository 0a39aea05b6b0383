#include "../ProgramRun.h"
#include "HomeStores.h"
#include "LorvaneCore/Secrets/SecretAccount.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "Support/SanitizerBuild.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

namespace fs = std::filesystem;

// Over the secrets file the program writes in the running test's HOME.
SecretStore store() { return SecretStore(secretsFile()); }

ProgramRun runWithInput(std::vector<std::string> arguments, std::optional<std::string> input) {
    return runProgram(ProgramInput{std::move(arguments), std::move(input), {}});
}

TEST(SecretUpdate, APipedValueIsStoredTrimmedWithoutAPrompt) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        const char* account;
        std::string line;
        std::string stored;
    };
    const Case cases[] = {
        {{"--set-llm-key"},
         "  sk-abc \n",
         SecretAccount::llmAPIKey,
         "Ключ языковой модели: записан (6 знаков).\n",
         "sk-abc"},
        {{"--set-telegram-token"},
         "123:tok\r\nsecond line\n",
         SecretAccount::telegramToken,
         "Токен телеграм-бота: записан (7 знаков).\n",
         "123:tok"},
        {{"--set-llm-key"},
         "\t👍🏽ab",
         SecretAccount::llmAPIKey,
         "Ключ языковой модели: записан (3 знаков).\n",
         "👍🏽ab"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runWithInput(c.arguments, c.input);
        EXPECT_EQ(run.status, 0) << c.line;
        EXPECT_EQ(run.output, c.line);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(store().read(c.account), c.stored);
        EXPECT_EQ(run.log.find(c.stored), std::string::npos) << run.log;
    }
}

TEST(SecretUpdate, BothSwitchesWriteOnlyTheLanguageModelKey) {
    const ProgramRun run = runWithInput({"--set-telegram-token", "--set-llm-key"}, "value\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Ключ языковой модели: записан (5 знаков).\n");
    EXPECT_EQ(store().read(SecretAccount::llmAPIKey), "value");
    EXPECT_EQ(store().read(SecretAccount::telegramToken), std::nullopt);
}

TEST(SecretUpdate, AnEmptyValueChangesNothing) {
    ASSERT_TRUE(store().write("kept", SecretAccount::llmAPIKey));
    const std::string before = readFile(store().fileURL());
    for (const std::optional<std::string>& input :
         {std::optional<std::string>("\n"), std::optional<std::string>(" \t \n"), std::optional<std::string>()}) {
        const ProgramRun run = runWithInput({"--set-llm-key"}, input);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "Пустое значение — ничего не изменено.\n");
        EXPECT_EQ(readFile(store().fileURL()), before);
    }
}

TEST(SecretUpdate, ALineLongerThan64KiBIsRefusedAndNothingIsWritten) {
    const std::string limit(64 * 1024, 'k');
    const ProgramRun accepted = runWithInput({"--set-llm-key"}, limit + "\n");
    EXPECT_EQ(accepted.status, 0) << accepted.errors;
    EXPECT_EQ(store().read(SecretAccount::llmAPIKey), limit);

    ASSERT_TRUE(store().write("kept", SecretAccount::llmAPIKey));
    const std::string before = readFile(store().fileURL());
    for (const std::string& input : {limit + "k\n", std::string(1 << 20, 'k') + "\nsecond line\n", limit + "kk"}) {
        for (const char* command : {"--set-llm-key", "--set-telegram-token"}) {
            const ProgramRun run = runWithInput({command}, input);
            EXPECT_EQ(run.status, 2) << command;
            EXPECT_EQ(run.output, "");
            EXPECT_EQ(run.errors, "Значение длиннее 64 КБ — ничего не изменено.\n");
            EXPECT_EQ(run.log.find("kkkk"), std::string::npos);
        }
    }
    EXPECT_EQ(readFile(store().fileURL()), before);
    EXPECT_EQ(store().read(SecretAccount::llmAPIKey), "kept");
    EXPECT_EQ(store().read(SecretAccount::telegramToken), std::nullopt);
}

TEST(SecretUpdate, AnEmptyValueCreatesNoSecretsFile) {
    const ProgramRun run = runWithInput({"--set-telegram-token"}, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(fs::exists(fs::symlink_status(store().fileURL())));
}

TEST(SecretUpdate, ASecretsFileThatCannotBeWrittenFails) {
    fs::create_directories(store().fileURL().parent_path());
    fs::create_symlink(store().fileURL(), store().fileURL());
    const ProgramRun run = runWithInput({"--set-llm-key"}, "sk-abc\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "Не удалось записать файл секретов.\n");
    EXPECT_TRUE(fs::is_symlink(store().fileURL()));
}

// A terminal of its own: a detached tmux session on a private server socket,
// running a shell with a prompt of its own; by default a plain one that leaves
// the terminal settings as a program left them.
class TerminalSession {
public:
    // A socket of its own for each session: a server told to end may still be
    // going when the next session starts.
    explicit TerminalSession(const std::string& shell = "/bin/sh")
        : socket_("lorvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions)) {
        tmux({"new-session", "-d", "-x", "160", "-y", "40", "env", std::string("PS1=") + shellPrompt + " ",
              // No core file from a program that Ctrl-\ ends.
              "/bin/sh", "-c", "ulimit -c 0; exec " + shell});
    }
    ~TerminalSession() { tmux({"kill-server"}); }

    void type(const std::string& text) { tmux({"send-keys", "-l", text}); }
    void press(const std::string& key) { tmux({"send-keys", key}); }
    std::string screen() const { return tmux({"capture-pane", "-p"}); }

    // Waits (at most 20 s) until the screen holds `text` `times` times.
    bool waitFor(const std::string& text, int times = 1) const {
        for (int attempt = 0; attempt < 400; ++attempt) {
            if (occurrences(screen(), text) >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits until the shell has shown its prompt `times` times: the command
    // before has ended and what is typed next goes to the shell, not to it.
    bool waitForShellPrompt(int times) const { return waitFor(shellPrompt, times); }

private:
    static inline int sessions = 0;
    static constexpr const char* shellPrompt = "test-shell$";  // the screen holds no trailing blanks

    static int occurrences(const std::string& screen, const std::string& text) {
        int count = 0;
        for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + text.size())) ++count;
        return count;
    }

    std::string tmux(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = {"tmux", "-L", socket_, "-f", "/dev/null"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::string command;
        for (const std::string& argument : all) command += "'" + argument + "' ";
        FILE* pipe = ::popen((command + "2>/dev/null").c_str(), "r");
        std::string output;
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
        return output;
    }

    std::string socket_;
};

// Asks stty at the shell whether the terminal echoes; the shell ends the answer
// with `marker` worked out (the typed line holds only the sum that makes it).
void expectEchoAtTheShell(TerminalSession& terminal, int marker) {
    const std::string end = "settings-" + std::to_string(marker);
    terminal.type("stty -a; echo settings-$((" + std::to_string(marker - 1) + " + 1))");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor(end)) << terminal.screen();
    // stty's answer starts with the line speed ("speed 38400 baud; ...") and
    // lists the local modes as "... iexten echo echoe ...", a switched-off echo
    // as "-echo".
    const std::string screen = terminal.screen();
    const std::string beforeEnd = screen.substr(0, screen.rfind(end));
    const size_t start = beforeEnd.rfind("baud;");
    ASSERT_NE(start, std::string::npos) << screen;
    const std::string answer = beforeEnd.substr(start);
    std::smatch echo;
    ASSERT_TRUE(std::regex_search(answer, echo, std::regex("(-?)echo echoe"))) << screen;
    EXPECT_EQ(echo[1].str(), "") << screen;
}

TEST(SecretUpdate, AtATerminalThePromptShowsAndTheValueDoesNot) {
    TerminalSession terminal;
    terminal.type(std::string(LORVANE_EXECUTABLE) + " --set-llm-key");
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Вставьте значение и нажмите Enter (ввод не отображается):")) << terminal.screen();
    terminal.type("typed-secret-42");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(terminal.screen().find("typed-secret-42"), std::string::npos) << terminal.screen();
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Ключ языковой модели: записан (15 знаков).")) << terminal.screen();
    EXPECT_EQ(terminal.screen().find("typed-secret-42"), std::string::npos) << terminal.screen();
    EXPECT_EQ(store().read(SecretAccount::llmAPIKey), "typed-secret-42");
}

TEST(SecretUpdate, AValueTypedBeforeThePromptShowsIsKept) {
    TerminalSession terminal;
    terminal.type(std::string(LORVANE_EXECUTABLE) + " --set-llm-key");
    terminal.press("Enter");
    terminal.type("typed-ahead-7");  // before the program has turned the echo off
    terminal.press("Enter");
    ASSERT_TRUE(terminal.waitFor("Ключ языковой модели: записан (13 знаков).")) << terminal.screen();
    EXPECT_EQ(store().read(SecretAccount::llmAPIKey), "typed-ahead-7");
}

TEST(SecretUpdate, EchoComesBackAfterCtrlCOrCtrlBackslashAtThePrompt) {
    for (const char* key : {"C-c", "C-\\"}) {
        SCOPED_TRACE(key);
        TerminalSession terminal;
        terminal.type(std::string(LORVANE_EXECUTABLE) + " --set-telegram-token");
        terminal.press("Enter");
        ASSERT_TRUE(terminal.waitFor("(ввод не отображается):")) << terminal.screen();
        terminal.type("half-typed");
        terminal.press(key);
        // Keys typed while the program is still on its way out may still be read by it.
        ASSERT_TRUE(terminal.waitForShellPrompt(2)) << terminal.screen();
        expectEchoAtTheShell(terminal, 42);
        EXPECT_EQ(store().read(SecretAccount::telegramToken), std::nullopt);
    }
}

TEST(SecretUpdate, CtrlZAtThePromptGivesTheEchoBackAndFgHidesItAgain) {
    // ThreadSanitizer holds an asynchronous signal back until the thread
    // enters or leaves a call it watches. The prompt's read runs inside the C
    // library's getc, which it does not watch, and the stop handler asks for
    // the read to go on after the signal: the handler would wait for the
    // line's end.
    if (threadSanitizerBuild) GTEST_SKIP() << "ThreadSanitizer defers the stop signal while the prompt reads";
    // A shell that leaves the terminal as the stopped program left it, and one
    // that puts its own settings back when a job stops.
    for (const char* shell : {"/bin/sh", "/bin/bash --norc --noprofile"}) {
        SCOPED_TRACE(shell);
        TerminalSession terminal(shell);
        const std::string prompt = "Вставьте значение и нажмите Enter (ввод не отображается):";
        terminal.type(std::string(LORVANE_EXECUTABLE) + " --set-llm-key");
        terminal.press("Enter");
        ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.screen();
        terminal.type("dropped-with-the-stop");
        terminal.press("C-z");
        ASSERT_TRUE(terminal.waitForShellPrompt(2)) << terminal.screen();
        expectEchoAtTheShell(terminal, 42);

        terminal.type("fg");
        terminal.press("Enter");
        ASSERT_TRUE(terminal.waitFor(prompt, 2)) << terminal.screen();
        terminal.type("typed-after-fg");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(terminal.screen().find("typed-after-fg"), std::string::npos) << terminal.screen();
        terminal.press("Enter");
        ASSERT_TRUE(terminal.waitFor("Ключ языковой модели: записан (14 знаков).")) << terminal.screen();
        EXPECT_EQ(terminal.screen().find("typed-after-fg"), std::string::npos) << terminal.screen();
        EXPECT_EQ(store().read(SecretAccount::llmAPIKey), "typed-after-fg");
        ASSERT_TRUE(terminal.waitForShellPrompt(4)) << terminal.screen();
        expectEchoAtTheShell(terminal, 43);
    }
}

}  // namespace
}  // namespace lorvane::testing
