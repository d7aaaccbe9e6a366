// The stand-ins' process-wide objects are freed when the provider library that holds a
// copy of them is unloaded; the leak checker of the sanitizer build sees the rest (the
// library load tests of the provider suite).
#include <gtest/gtest.h>

#include "platform/posix/process_object.h"
#include "platform/win32.h"

namespace {

struct Counted {
  static int made;
  static int freed;
  Counted() { ++made; }
  ~Counted() { ++freed; }
};
int Counted::made = 0;
int Counted::freed = 0;

qzr_posix::CProcessObject<Counted> g_counted;

TEST(ProcessObject, MadeOnceFreedWithTheOthersAndMadeAgainOnUse) {
  Counted::made = Counted::freed = 0;
  Counted* first = &g_counted.Get();
  EXPECT_EQ(&g_counted.Get(), first);
  EXPECT_EQ(Counted::made, 1);

  // Everything of this process goes; what the other stand-ins need they make again.
  qzr_posix::FreeProcessObjects();
  EXPECT_EQ(Counted::freed, 1);
  qzr_posix::FreeProcessObjects();
  EXPECT_EQ(Counted::freed, 1) << "an object is freed once";

  g_counted.Get();
  EXPECT_EQ(Counted::made, 2);
  qzr_posix::FreeProcessObjects();
  EXPECT_EQ(Counted::freed, 2) << "a remade object is freed again";
}

TEST(ProcessObject, StandInsWorkAgainAfterTheirObjectsWereFreed) {
  int local = 0;
  EXPECT_FALSE(IsBadReadPtr(&local, sizeof local));
  qzr_posix::FreeProcessObjects();
  EXPECT_FALSE(IsBadReadPtr(&local, sizeof local));
  EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<const void*>(0x10), 1));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, QZR_W("Software\\QzrProcessObjectTest"), 0, KEY_READ,
                          &key),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
