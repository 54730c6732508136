// main() of every test binary: the environment that the tests expect, set here
// so that a binary run by hand behaves as under ctest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    setenv("TESSERA_TEST_TMP", TESSERA_TEST_TMP_DEFAULT, 0);
    // Qt needs a platform and a private runtime folder even without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string runtime = std::string(TESSERA_TEST_TMP_DEFAULT) + "/xdg-runtime";
        mkdir(TESSERA_TEST_TMP_DEFAULT, 0755);
        mkdir(runtime.c_str(), 0700);
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
    }
    // The undo journal of every save a test makes stays in the scratch
    // folder, never in the user's own data folder.
    const std::string tmp = std::getenv("TESSERA_TEST_TMP");
    const std::string data = tmp + "/xdg-data";
    mkdir(tmp.c_str(), 0755);
    mkdir(data.c_str(), 0700);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
