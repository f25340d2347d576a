// The emulated PC's DOS file calls on Win32: a save goes to a new file
// beside VORNA.APP and takes the name only when whole; what DOS refuses is
// refused with its number, the old file untouched; nothing is left behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/file_system.h"
#include "pc/truename.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace {

// A directory of the test's own, the current one while the test runs.
class FileCalls : public testing::Test {
 protected:
  void SetUp() override {
    pc::UseFileSystem(&platform::Files());
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    dir_ = std::wstring(base) + L"vorna-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(++count_);
    ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr));
    ::GetCurrentDirectoryW(MAX_PATH, before_);
    ASSERT_TRUE(::SetCurrentDirectoryW(dir_.c_str()));
  }
  void TearDown() override {
    pc::DosCloseAll();
    ::SetCurrentDirectoryW(before_);
    for (const std::wstring& name : Names()) {
      const std::wstring path = dir_ + L"\\" + name;
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!::DeleteFileW(path.c_str())) ::RemoveDirectoryW(path.c_str());
    }
    ::RemoveDirectoryW(dir_.c_str());
  }

  std::set<std::wstring> Names() const {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW((dir_ + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.insert(name);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return names;
  }

  static void Put(const std::wstring& name, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    ::SetFileAttributesW(name.c_str(), attributes);
  }

  static std::string Get(const std::wstring& name) {
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    char buffer[4096];
    DWORD read = 0;
    ::ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    ::CloseHandle(file);
    return std::string(buffer, read);
  }

  // DosCreate, DosWrite, DosClose of `bytes` as `name` (UTF-8); the first
  // error, and at which call.
  static std::pair<int, const char*> Save(const std::string& name, const std::string& bytes) {
    std::uint16_t handle = 0;
    if (int e = pc::DosCreate(name, handle)) return {e, "create"};
    std::uint16_t written = 0;
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    if (int e = pc::DosWrite(handle, data, written)) return {e, "write"};
    if (int e = pc::DosClose(handle)) return {e, "close"};
    return {0, "none"};
  }

  std::wstring dir_;
  wchar_t before_[MAX_PATH];
  static inline int count_ = 0;
};

TEST_F(FileCalls, ASaveTakesTheNameWholeAndLeavesNothingElse) {
  // A new name, then the same name again: the second save replaces the
  // first, and only VORNA.APP is ever left.
  for (std::string bytes : {"first\r\n", "second, longer\r\n"}) {
    EXPECT_EQ(Save("VORNA.APP", bytes), std::make_pair(0, "none"));
    EXPECT_EQ(Get(L"VORNA.APP"), bytes);
    EXPECT_EQ(Names(), std::set<std::wstring>{L"VORNA.APP"});
  }
}

TEST_F(FileCalls, TheReplacedFilesAttributesAreKept) {
  Put(L"VORNA.APP", "old\r\n", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_EQ(Save("VORNA.APP", "new\r\n").first, 0);
  EXPECT_EQ(Get(L"VORNA.APP"), "new\r\n");
  EXPECT_TRUE(::GetFileAttributesW(L"VORNA.APP") & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(FileCalls, WhatDosRefusesIsRefusedAtCreateAndTheOldFileStays) {
  struct Case {
    const char* what;
    void (*prepare)();
    std::string name;
    int error;
  };
  const Case cases[] = {
      {"a read-only file", [] { Put(L"VORNA.APP", "old\r\n", FILE_ATTRIBUTE_READONLY); }, "VORNA.APP",
       pc::kDosAccessDenied},
      {"a directory", [] { ::CreateDirectoryW(L"VORNA.APP", nullptr); }, "VORNA.APP", pc::kDosAccessDenied},
      {"a directory that is not there", [] {}, "gone\\VORNA.APP", pc::kDosPathNotFound},
      {"a device", [] {}, "NUL", pc::kDosAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.prepare();
    const std::set<std::wstring> before = Names();
    const std::string old = Get(L"VORNA.APP");
    EXPECT_EQ(Save(c.name, "new\r\n"), std::make_pair(c.error, "create"));
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(Get(L"VORNA.APP"), old);
  }
}

TEST_F(FileCalls, AFileMadeReadOnlyWhileTheFormIsWrittenIsNotReplaced) {
  Put(L"VORNA.APP", "old\r\n");
  std::uint16_t handle = 0;
  ASSERT_EQ(pc::DosCreate("VORNA.APP", handle), 0);
  std::vector<std::uint8_t> data{'n', 'e', 'w'};
  std::uint16_t written = 0;
  ASSERT_EQ(pc::DosWrite(handle, data, written), 0);
  ::SetFileAttributesW(L"VORNA.APP", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(pc::DosClose(handle), pc::kDosAccessDenied);
  EXPECT_EQ(Get(L"VORNA.APP"), "old\r\n");
  EXPECT_EQ(Names(), std::set<std::wstring>{L"VORNA.APP"});
}

TEST_F(FileCalls, AnAbandonedSaveAndAnEndingProcessLeaveTheOldFile) {
  Put(L"VORNA.APP", "old\r\n");
  std::vector<std::uint8_t> data{'n', 'e', 'w'};
  std::uint16_t handle = 0, written = 0;
  // Given up by the program.
  ASSERT_EQ(pc::DosCreate("VORNA.APP", handle), 0);
  ASSERT_EQ(pc::DosWrite(handle, data, written), 0);
  pc::DosDiscard(handle);
  EXPECT_EQ(Names(), std::set<std::wstring>{L"VORNA.APP"});
  // The console closed: the control handler's thread removes the new file
  // while it is still open.
  ASSERT_EQ(pc::DosCreate("VORNA.APP", handle), 0);
  ASSERT_EQ(pc::DosWrite(handle, data, written), 0);
  platform::RemoveNewFilesNow();
  pc::DosCloseAll();
  EXPECT_EQ(Names(), std::set<std::wstring>{L"VORNA.APP"});
  EXPECT_EQ(Get(L"VORNA.APP"), "old\r\n");
}

TEST_F(FileCalls, NamesOutsideTheAnsiCodePageAreSavedAsTyped) {
  // Greek and Cyrillic, which no single ANSI code page holds together.
  const std::string name = "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1-\xD0\x96.APP";
  ASSERT_EQ(Save(name, "x\r\n").first, 0);
  EXPECT_EQ(Names(), std::set<std::wstring>{platform::win32::Utf16Of(name)});
  std::string full;
  ASSERT_EQ(pc::DosTrueName(name, full), 0);
  EXPECT_EQ(full, platform::win32::Utf8Of(dir_) + "\\" + name);
}

}  // namespace
