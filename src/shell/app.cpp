#include "shell/app.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "mailbox/browser.h"
#include "mailbox/capture_files.h"
#include "mailbox/delete_all.h"
#include "mailbox/deletion.h"
#include "mailbox/dialogue.h"
#include "mailbox/settings.h"
#include "net/address.h"
#include "shell/authorize.h"
#include "shell/config.h"
#include "shell/menu.h"
#include "shell/screens.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/safe_file.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/frame.h"
#include "terminal/prompts.h"

namespace quillbox {

namespace {

namespace fs = std::filesystem;

bool asksForHelp(int argc, char** argv) {
    return argc > 1 && argv[1] != nullptr && std::string_view(argv[1]).find('?') != std::string_view::npos;
}

// Only the exact argument: anything else, a "?" in it above all, keeps its old meaning.
bool asksToAuthorize(int argc, char** argv) {
    return argc > 1 && argv[1] != nullptr && std::string_view(argv[1]) == "--authorize";
}

RunEnd authorize() {
    clearScreen();
    if (loadSettings(configFileName) == LoadOutcome::missing) return RunEnd::noConfiguration;
    openLog(programDir() + "quillbox.log", centreText(" - - Quillbox V 1.00 - - "));
    return runAuthorization() == AuthorizeOutcome::authorized ? RunEnd::authorized : RunEnd::notAuthorized;
}

void showHelp() {
    clearScreen();
    newLine();
    consoleWrite(std::string_view("There is no help.  Just run the program and go. :) "));
    newLine();
    newLine();
}

void connectionDown() {
    writeColourLine("|12ERROR! |15Your internet connection appears to be down!");
    writeLog(logStamp(), "ERROR!  Your internet connection appears to be down!");
    waitForEnter();
}

// Start-up's look-up of the server; an empty name is never handed to the resolver.
bool serverResolves() {
    netStartup();
    const ShortText& host = mailboxSettings().popserver;
    ServerAddress address; // only whether it resolves: every operation looks the name up itself
    return !host.empty() && resolveHost(host, address);
}

// How a setup ends the run; none when it returned unchanged and the run goes on.
std::optional<RunEnd> setupEnd(SetupOutcome outcome) {
    switch (outcome) {
    case SetupOutcome::configured: return RunEnd::configured;
    case SetupOutcome::notWritten: return RunEnd::configNotWritten;
    case SetupOutcome::unchanged: break;
    }
    return std::nullopt;
}

void runDeferredDeletion(Marks& marks) {
    const ShortText list = deletionListPath();
    if (!fileExists(list)) return;
    deleteMarkedMessages(marks);
    eraseFile(list);
}

// The setup from the menu ends the run; marks made before it are carried out first, as Quit would, under
// the settings they were made with (the server and login the View showed): the setup's answers reach the
// settings only through the file, at the next start.
std::optional<RunEnd> setupFromMenu(Marks& marks) {
    const std::optional<RunEnd> end = setupEnd(runSetup());
    if (!end) return end;
    if (fileExists(deletionListPath())) {
        clearScreen();
        runDeferredDeletion(marks);
    }
    return end;
}

// What the loader reported (missing settings, bad values, a password others may read) gets a screen of
// its own, each line whole, before the start screen is drawn whole.
void showStartupReports() {
    if (whereX() == 1 && whereY() == 1) return; // nothing was written since the screen was cleared
    newLine();
    waitForEnter();
    clearScreen();
}

} // namespace

RunEnd runProgram(int argc, char** argv) {
    if (asksForHelp(argc, argv)) {
        showHelp();
        return RunEnd::help;
    }
    // Before anything in the folder is touched: a second run here would erase the first one's marks and
    // share its capture files.
    const FolderLock folder(folderLockName);
    if (folder.state() != FolderLock::State::held) {
        clearScreen();
        if (folder.state() == FolderLock::State::busy) {
            consoleWrite(std::string_view("Oops!  A Quillbox is already running in this folder!\a\a"));
        } else {
            consoleWrite("Oops!  This folder cannot be locked for Quillbox: " + folder.why() + "\a\a");
        }
        newLine();
        return RunEnd::alreadyRunning;
    }
    if (asksToAuthorize(argc, argv)) return authorize(); // it writes its tokens into this folder

    clearScreen();
    if (!fileExists(configFileName)) {
        if (const auto end = setupEnd(runSetup())) return *end;
    }
    if (loadSettings(configFileName) == LoadOutcome::missing) return RunEnd::noConfiguration;
    openLog(programDir() + "quillbox.log", centreText(" - - Quillbox V 1.00 - - "));
    showStartupReports();

    bool quitRequested = false;
    Marks marks; // the run's: what the Views mark, carried out when the run ends
    const ShortText list = deletionListPath();
    if (fileExists(list)) eraseFile(list); // marks never carry over from an earlier run

    drawFrame();
    drawStartScreen();
    waitForEnter();
    clearScreen();

    if (!serverResolves()) {
        connectionDown();
        return RunEnd::connectionDown;
    }

    while (!quitRequested) {
        switch (showMainMenu()) {
        case 1: viewMessages(marks); break;
        case 2: deleteAllMessages(); break;
        case 3:
            if (const auto end = setupFromMenu(marks)) return *end;
            break;
        default:
            quitRequested = true;
            runDeferredDeletion(marks);
            break;
        }
    }

    sweepCaptureFiles();
    clearScreen();
    drawClosingScreen();
    return RunEnd::quit;
}

int exitCode(RunEnd end) {
    switch (end) {
    case RunEnd::help: return 1;
    case RunEnd::configNotWritten: return 3; // 2 is taken by a bad QUILLBOX_CHARSET
    case RunEnd::alreadyRunning: return 4;
    case RunEnd::notAuthorized: return 5;
    default: return 0;
    }
}

int runQuillbox(int argc, char** argv) {
    // The log's lock is a static of its own; the console is the one layer to bring up first.
    openConsole();
    const RunEnd end = runProgram(argc, argv);
    runExitHooks();
    return exitCode(end);
}

} // namespace quillbox
