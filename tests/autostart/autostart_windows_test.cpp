// The Run-key value in the user's registry, read back as Windows starts it.
#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "common/wide.h"
#include "shell/autostart/autostart.h"

namespace kivrel::shell::autostart {
namespace {

// The arguments Windows gives the program it starts from the value.
std::vector<std::string> StartedArguments() {
  wchar_t line[4096];
  DWORD size = sizeof line;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                   L"Vorminthal Kivrel", RRF_RT_REG_SZ, nullptr, line, &size) != ERROR_SUCCESS)
    return {};
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line, &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return args;
}

TEST(AutostartWindowsTest, TheRunValueStartsTheProgramWithItsArgumentsAndGoes) {
  ASSERT_TRUE(Disable());
  EXPECT_EQ(Enabled(), false);
  const std::vector<std::string> command = {
      R"(C:\Users\Ann Lee\AppData\Local\Programs\Vorminthal Kivrel\vk.exe)", "--no-browser", R"(say "hi" \)"};
  ASSERT_TRUE(Enable(command));
  EXPECT_EQ(Enabled(), true);
  EXPECT_EQ(StartedArguments(), command);
  ASSERT_TRUE(Disable());
  EXPECT_EQ(Enabled(), false);
  EXPECT_TRUE(Disable());
}

}  // namespace
}  // namespace kivrel::shell::autostart
