/*
 * Checks component ownership with a probe that counts destructions and drops its watched pointer
 * on a removal notice.
 */
#include <gtest/gtest.h>

#include "platform/rtl/classes.h"

namespace {
struct Probe : TComponent
{
  Probe(TComponent* owner, int* deaths) : TComponent(owner), Deaths(deaths) {}
  ~Probe() override { ++*Deaths; }
  void Notification(TComponent* c, TOperation op) override
  {
    TComponent::Notification(c, op);
    if (op == opRemove && c == Watched) Watched = nullptr;
  }
  int* Deaths;
  TComponent* Watched = nullptr;
};
} // namespace

TEST(Component, OwnerFreesWhatItOwnsAndNotifiesWatchers)
{
  int deaths = 0;
  auto* owner = new Probe(nullptr, &deaths);
  auto* a = new Probe(owner, &deaths);
  new Probe(owner, &deaths);
  EXPECT_EQ(owner->ComponentCount(), 2);
  Probe watcher(nullptr, &deaths);
  watcher.Watched = a;
  // The watcher shares no owner with a, so it registers to hear of its removal.
  a->FreeNotification(&watcher);
  delete owner;
  // The owner and its two children make 3; watcher is still alive.
  EXPECT_EQ(deaths, 3);
  EXPECT_EQ(watcher.Watched, nullptr);
}

TEST(Component, ChildDeletedFirstLeavesOwnerConsistent)
{
  int deaths = 0;
  Probe owner(nullptr, &deaths);
  auto* c = new Probe(&owner, &deaths);
  delete c;
  // A stale entry would let the owner's destructor delete c again.
  EXPECT_EQ(owner.ComponentCount(), 0);
}
