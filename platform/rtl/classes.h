// The object model of the runtime: TObject, TPersistent with Assign, and TComponent with its
// owner model (an owner frees what it owns) and free notification.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TObject
{
public:
  virtual ~TObject() = default;
};

// The plain event: a method told who sent it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject
{
public:
  // Copies Source into this object; the base raises EConvertError ("Cannot assign ...").
  virtual void Assign(TPersistent* Source);

protected:
  virtual void AssignTo(TPersistent* Dest);
};

enum TOperation : uint8_t
{
  opInsert,
  opRemove
};

enum TComponentStateFlag : uint8_t
{
  csLoading = 1,
  csReading = 2,
  csWriting = 4,
  csDestroying = 8,
  csDesigning = 16
};

class TComponent : public TPersistent
{
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const;
  int ComponentIndex() const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  // The owned component of that name (letters compared without case), or nullptr; an empty
  // name finds nothing.
  TComponent* FindComponent(const std::string& AName) const;
  int32_t Tag = 0;
  uint8_t ComponentState() const { return FState; }

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, last first.
  void DestroyComponents();

  // AComponent's Notification(this, opRemove) runs when this component is destroyed.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  void SetState(uint8_t flag) { FState |= flag; }
  void ClearState(uint8_t flag) { FState &= static_cast<uint8_t>(~flag); }

private:
  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  uint8_t FState = 0;
};
