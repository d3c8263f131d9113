// The version resource and the application manifest built into hivetrim.exe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "e2e_harness.h"
#include "version.h"

namespace {

using testing::HasSubstr;

std::wstring stringValue(const std::vector<BYTE>& block, const wchar_t* name) {
  std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return L"";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(VersionE2eTest, TheExecutableCarriesItsVersionResource) {
  const e2e::Sandbox sandbox;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(sandbox.executable().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(sandbox.executable().c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The project's three fields and 0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(HIVETRIM_VERSION_MINOR, HIVETRIM_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, HIVETRIM_VERSION_PATCH));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(HIVETRIM_VERSION_MINOR, HIVETRIM_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, HIVETRIM_VERSION_PATCH));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(stringValue(block, L"ProductName"), L"hivetrim");
  // All four parts, as FILEVERSION has them: file-version checks compare four.
  EXPECT_EQ(stringValue(block, L"ProductVersion"), L"" HIVETRIM_VERSION ".0");
  EXPECT_EQ(stringValue(block, L"FileVersion"), L"" HIVETRIM_VERSION ".0");
  EXPECT_EQ(stringValue(block, L"OriginalFilename"), L"hivetrim.exe");
  EXPECT_FALSE(stringValue(block, L"FileDescription").empty());
  EXPECT_EQ(stringValue(block, L"CompanyName"), L"hivetrim authors");
}

TEST(VersionE2eTest, TheManifestAsksForTheInvokersRightsAndLongPaths) {
  const e2e::Sandbox sandbox;
  const HMODULE module = LoadLibraryExW(sandbox.executable().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr);
  const HGLOBAL loaded = LoadResource(module, resource);
  const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, resource));
  FreeLibrary(module);
  EXPECT_THAT(manifest, HasSubstr(R"(level="asInvoker")"));
  EXPECT_THAT(manifest, HasSubstr("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"));  // Windows 7
  EXPECT_THAT(manifest, HasSubstr("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"));  // Windows 10 and 11
  EXPECT_THAT(manifest, HasSubstr(">true</longPathAware>"));
}

}  // namespace
