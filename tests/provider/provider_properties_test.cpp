// Opening providers and reading and setting their properties through the table.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "provider_test_support.h"

namespace {

class ProviderProperties : public ProviderTest {
 protected:
  // The whole value of a property, read with a size query first as clients do.
  SECURITY_STATUS Read(NCRYPT_PROV_HANDLE provider, const WString& name, std::vector<BYTE>* value) {
    // A value the provider would not report, so that the 0 expected after a failed lookup must
    // have been written by the call.
    DWORD size = 0xDEAD;
    SECURITY_STATUS status =
        table_->GetProviderProperty(provider, name.c_str(), nullptr, 0, &size, 0);
    if (status != ERROR_SUCCESS) {
      EXPECT_EQ(size, 0u) << "a failed lookup reports size 0";
      return status;
    }
    // The buffer is exactly as large as the size query said. If the second call needed more, it
    // would fail with NTE_BUFFER_TOO_SMALL, and the two sizes are compared as well.
    value->assign(size, 0xCC);
    DWORD written = 0;
    status = table_->GetProviderProperty(provider, name.c_str(), value->data(), size, &written, 0);
    EXPECT_EQ(written, size);
    return status;
  }

  SECURITY_STATUS Set(NCRYPT_PROV_HANDLE provider, const WString& name, const void* data,
                      DWORD size) {
    // The table's setter takes a non-const pointer even though the data is input, hence the
    // const_cast. The size is in bytes, not characters.
    return table_->SetProviderProperty(provider, name.c_str(),
                                       static_cast<PBYTE>(const_cast<void*>(data)), size, 0);
  }

  static std::vector<BYTE> TextBytes(const WString& text) {
    // Text properties are reported with their terminating zero, so "A" makes (1 + 1) * 2 = 4
    // bytes. The copy may read one character past size() because c_str() ends in a zero.
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(WCHAR));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
  }
};

// A refused call leaves the caller's handle as it was; the marker 0x1234 must survive.
TEST_F(ProviderProperties, OpenProviderNeedsOutPointerAndName) {
  NCRYPT_PROV_HANDLE provider = 0x1234;
  EXPECT_EQ(table_->OpenProvider(nullptr, QZR_W("x"), 0), NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->OpenProvider(&provider, nullptr, 0), NTE_INVALID_PARAMETER);
  EXPECT_EQ(provider, 0x1234u);
}

TEST_F(ProviderProperties, AnyNameOpensAndIsReportedBack) {
  // The empty name is included on purpose: only a null name is refused. It reads back as the two
  // bytes of its terminating zero.
  for (const WString& name :
       {WString(QZR_W("A")), WString(QZR_W("Some Other Provider")), WString(QZR_W(""))}) {
    NCRYPT_PROV_HANDLE provider = OpenProvider(name);
    std::vector<BYTE> value;
    ASSERT_EQ(Read(provider, QZR_W("Name"), &value), ERROR_SUCCESS);
    EXPECT_EQ(value, TextBytes(name));
  }
  std::vector<BYTE> value;
  ASSERT_EQ(Read(OpenProvider(QZR_W("A")), QZR_W("Name"), &value), ERROR_SUCCESS);
  EXPECT_EQ(value.size(), 4u);
}

TEST_F(ProviderProperties, FixedValues) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const struct {
    const WCHAR* name;
    DWORD value;
  } cases[] = {
      {QZR_W("Impl Type"), 0x19},
      {QZR_W("Max Name Length"), 260},
      {QZR_W("Version"), 2488},
      {QZR_W("Security Descr Support"), 0},
  };
  for (const auto& c : cases) {
    // The trace shows the length of the name instead of the wide text. The four lengths differ (9,
    // 15, 7 and 22), so each still identifies its row.
    SCOPED_TRACE(::testing::Message() << "property " << WString(c.name).size());
    std::vector<BYTE> value;
    ASSERT_EQ(Read(provider, c.name, &value), ERROR_SUCCESS);
    ASSERT_EQ(value.size(), 4u);
    DWORD number = 0;
    std::memcpy(&number, value.data(), 4);
    EXPECT_EQ(number, c.value);
  }
}

TEST_F(ProviderProperties, SizeProtocol) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider(QZR_W("Abc"));
  DWORD size = 0;
  BYTE output[16];
  // The fill pattern makes any written byte visible, both after the call that is one byte short
  // and behind the value when there is room to spare.
  std::memset(output, 0xCC, sizeof output);

  // Size query: success and the size, nothing written.
  EXPECT_EQ(table_->GetProviderProperty(provider, QZR_W("Name"), nullptr, 0, &size, 0),
            ERROR_SUCCESS);
  // "Abc" and its terminating zero are four characters of two bytes each.
  EXPECT_EQ(size, 8u);

  // One byte short: the whole size is still reported, nothing copied.
  size = 0;
  EXPECT_EQ(table_->GetProviderProperty(provider, QZR_W("Name"), output, 7, &size, 0),
            NTE_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(output[0], 0xCC);

  // Room to spare: exactly the value's bytes are written.
  size = 0;
  EXPECT_EQ(table_->GetProviderProperty(provider, QZR_W("Name"), output, sizeof output, &size, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::memcmp(output, QZR_W("Abc"), 8), 0);
  // The first byte behind the value still holds the pattern, so the spare room was not touched.
  EXPECT_EQ(output[8], 0xCC);

  // A bad handle, an unknown name: size 0.
  size = 99;
  EXPECT_EQ(table_->GetProviderProperty(0, QZR_W("Name"), output, sizeof output, &size, 0),
            NTE_INVALID_HANDLE);
  EXPECT_EQ(size, 0u);
  size = 99;
  // Property names are case-sensitive: "name" is unknown although "Name" exists.
  EXPECT_EQ(table_->GetProviderProperty(provider, QZR_W("name"), output, sizeof output, &size, 0),
            NTE_NOT_SUPPORTED);
  EXPECT_EQ(size, 0u);
}

TEST_F(ProviderProperties, ArgumentChecksInOrder) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  DWORD size = 99;
  BYTE byte = 0;
  // The handle is checked first, then the pointers.
  EXPECT_EQ(table_->GetProviderProperty(0, nullptr, nullptr, 0, nullptr, 0), NTE_INVALID_HANDLE);
  EXPECT_EQ(table_->GetProviderProperty(provider, nullptr, nullptr, 0, &size, 0),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(table_->GetProviderProperty(provider, QZR_W("Name"), nullptr, 0, nullptr, 0),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(table_->SetProviderProperty(0, nullptr, nullptr, 0, 0), NTE_INVALID_HANDLE);
  EXPECT_EQ(table_->SetProviderProperty(provider, nullptr, &byte, 1, 0), NTE_INVALID_PARAMETER);
  // A null input is refused even with size 0. To empty the property, a caller passes a valid
  // pointer with a size of 0 or 1.
  EXPECT_EQ(table_->SetProviderProperty(provider, QZR_W("Use Context"), nullptr, 0, 0),
            NTE_INVALID_PARAMETER);
}

// The two statuses show how far a call got. NTE_NOT_SUPPORTED for 64 characters means the name
// passed the length check and was looked up in vain; NTE_INVALID_PARAMETER for 65 means it was
// not. Getter and setter share the limit.
TEST_F(ProviderProperties, NamesOfSixtyFourCharactersPassTheLengthCheck) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const WString longest = TextOfLength(64);
  const WString tooLong = TextOfLength(65);
  DWORD size = 99;
  BYTE input[2] = {};
  EXPECT_EQ(table_->GetProviderProperty(provider, longest.c_str(), nullptr, 0, &size, 0),
            NTE_NOT_SUPPORTED);
  EXPECT_EQ(table_->GetProviderProperty(provider, tooLong.c_str(), nullptr, 0, &size, 0),
            NTE_INVALID_PARAMETER);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Set(provider, longest, input, sizeof input), NTE_NOT_SUPPORTED);
  EXPECT_EQ(Set(provider, tooLong, input, sizeof input), NTE_INVALID_PARAMETER);
}

// An unset context is reported as an unsupported property, not as an empty text, so clients cannot
// tell it from an unknown name by the status.
TEST_F(ProviderProperties, UseContextIsEmptyUntilSet) {
  std::vector<BYTE> value;
  EXPECT_EQ(Read(OpenProvider(), QZR_W("Use Context"), &value), NTE_NOT_SUPPORTED);
}

TEST_F(ProviderProperties, UseContextKeepsExactlyWhatWasSet) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  // Three characters, H, i and the zero, in six bytes. The sizes 4 and 6 passed below leave the
  // zero out or count it in.
  const WCHAR withZero[] = QZR_W("Hi");
  std::vector<BYTE> value;

  // Two characters without their zero: the getter adds one.
  ASSERT_EQ(Set(provider, QZR_W("Use Context"), withZero, 4), ERROR_SUCCESS);
  ASSERT_EQ(Read(provider, QZR_W("Use Context"), &value), ERROR_SUCCESS);
  EXPECT_EQ(value, TextBytes(QZR_W("Hi")));

  // With the zero counted, it becomes a third character, then the getter's own zero.
  ASSERT_EQ(Set(provider, QZR_W("Use Context"), withZero, 6), ERROR_SUCCESS);
  ASSERT_EQ(Read(provider, QZR_W("Use Context"), &value), ERROR_SUCCESS);
  ASSERT_EQ(value.size(), 8u);
  EXPECT_EQ(std::memcmp(value.data(), withZero, 6), 0);
  // The bitwise or is 0 only if both bytes of the last character are 0.
  EXPECT_EQ(value[6] | value[7], 0);

  // A last odd byte is dropped; replaced, never appended.
  ASSERT_EQ(Set(provider, QZR_W("Use Context"), QZR_W("Xyz"), 5), ERROR_SUCCESS);
  ASSERT_EQ(Read(provider, QZR_W("Use Context"), &value), ERROR_SUCCESS);
  // Five bytes hold two whole characters and half of the third, which leaves "Xy".
  EXPECT_EQ(value, TextBytes(QZR_W("Xy")));

  // Sizes 0 and 1 empty it again.
  for (DWORD size : {0u, 1u}) {
    // Each pass first stores a value that reads back; otherwise the second size would be tried on
    // a context that is already empty.
    ASSERT_EQ(Set(provider, QZR_W("Use Context"), withZero, 4), ERROR_SUCCESS);
    ASSERT_EQ(Set(provider, QZR_W("Use Context"), withZero, size), ERROR_SUCCESS);
    EXPECT_EQ(Read(provider, QZR_W("Use Context"), &value), NTE_NOT_SUPPORTED);
  }
}

// The context is kept per handle, so setting it through one open provider must not show through
// another.
TEST_F(ProviderProperties, UseContextBelongsToOneProvider) {
  const NCRYPT_PROV_HANDLE first = OpenProvider();
  const NCRYPT_PROV_HANDLE second = OpenProvider();
  ASSERT_EQ(Set(first, QZR_W("Use Context"), QZR_W("ab"), 4), ERROR_SUCCESS);
  std::vector<BYTE> value;
  EXPECT_EQ(Read(second, QZR_W("Use Context"), &value), NTE_NOT_SUPPORTED);
}

TEST_F(ProviderProperties, OnlyUseContextCanBeSet) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider(QZR_W("Original"));
  const DWORD number = 7;
  // The last name differs from the settable one only in case and must be refused as well. The
  // reads after the loop confirm that no refused call changed the name or the context.
  for (const WCHAR* name :
       {QZR_W("Name"), QZR_W("Impl Type"), QZR_W("HWND Handle"), QZR_W("use context")}) {
    EXPECT_EQ(Set(provider, name, &number, sizeof number), NTE_NOT_SUPPORTED);
  }
  std::vector<BYTE> value;
  ASSERT_EQ(Read(provider, QZR_W("Name"), &value), ERROR_SUCCESS);
  EXPECT_EQ(value, TextBytes(QZR_W("Original")));
  EXPECT_EQ(Read(provider, QZR_W("Use Context"), &value), NTE_NOT_SUPPORTED);
}

// Gets racing sets of different lengths must each see one whole value, never freed or
// mixed storage.
TEST_F(ProviderProperties, UseContextReadWhileReplaced) {
  const NCRYPT_PROV_HANDLE provider = OpenProvider();
  const WString shortText = QZR_W("s");
  const WString longText = TextOfLength(200);
  // Stored before the setter thread starts, so that the first read already finds a value. An unset
  // context would answer NTE_NOT_SUPPORTED and end the test.
  ASSERT_EQ(Set(provider, QZR_W("Use Context"), longText.c_str(),
                static_cast<DWORD>(longText.size() * 2)),
            ERROR_SUCCESS);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; i < 2000; ++i) {
      // Lengths of 1 and 200 characters alternate, so that a size taken from one value and text
      // from the other would not fit together.
      const WString& text = (i % 2) ? shortText : longText;
      Set(provider, QZR_W("Use Context"), text.c_str(), static_cast<DWORD>(text.size() * 2));
    }
    stop = true;
  });
  // Ample for the longer text: 200 characters and the zero take 402 bytes. NTE_BUFFER_TOO_SMALL
  // can therefore not come from a proper read.
  std::vector<BYTE> output(1024);
  size_t reads = 0;
  // The second condition guarantees one read even if the setter is done before this loop begins.
  while (!stop || reads == 0) {
    DWORD size = 0;
    const SECURITY_STATUS status = table_->GetProviderProperty(
        provider, QZR_W("Use Context"), output.data(), static_cast<DWORD>(output.size()), &size, 0);
    ASSERT_EQ(status, ERROR_SUCCESS);
    ++reads;
    const WString read(reinterpret_cast<const WCHAR*>(output.data()));
    EXPECT_TRUE(read == shortText || read == longText.substr(0, read.size()))
        << "read " << read.size() << " characters";
  }
  // The thread uses locals of this function by reference, so it has to end before they do.
  setter.join();
}

}  // namespace
