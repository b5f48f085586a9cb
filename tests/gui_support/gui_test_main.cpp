// Entry point of every GUI test executable: the real application object
// without a main loop (each test runs OnInit itself when it needs the main
// window), and a private temporary folder so the J2534 driver's real settings
// file is never read or written.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/gui/kvhwutil_app.h"

namespace {

// Turns toolkit assertions into test failures.
void AssertToGTest(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(KvHwUtilApp);

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string dir = (std::filesystem::temp_directory_path() / "kvhw-gui-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 2;
    ::setenv("TMPDIR", dir.c_str(), 1);

    if (!wxEntryStart(argc, argv)) return 2;
    wxSetAssertHandler(AssertToGTest);
    const int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
