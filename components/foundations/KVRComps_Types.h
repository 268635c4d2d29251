#pragma once

// The global language object of the thumbnail component: it knows the component's current
// language and tells its subscribers when that language changes.
//
// Used from the main thread only; nothing here takes a lock.

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

class TKVRComps;

// The languages of the component's texts. Stored as ordinals: keep the order.
enum TKVRCompsLanguage : int { kvrLng_EN, kvrLng_IT, kvrLng_ES, kvrLng_DE };
inline constexpr int TKVRCompsLanguageCount = 4;
static_assert(kvrLng_DE + 1 == TKVRCompsLanguageCount);

enum TKVRCompsNotificationType : int { kvrNotTyp_Lang };
inline constexpr int TKVRCompsNotificationTypeCount = 1;
static_assert(kvrNotTyp_Lang + 1 == TKVRCompsNotificationTypeCount);

// A notification handler: a routine bound to the object it belongs to. Two handlers are the same
// handler when they name the same routine of the same object, so that subscribing twice lists it
// once and unsubscribing finds it again.
class TKVRCompsNotificationEvent
{
public:
    using Handler = std::function<void(TKVRComps* Sender, TKVRCompsNotificationType NotifyType)>;

    // The empty handler.
    TKVRCompsNotificationEvent() = default;

    // The method `method` of `object`. A null object or method gives the empty handler.
    template<class T>
    TKVRCompsNotificationEvent(T* object, void (T::*method)(TKVRComps*, TKVRCompsNotificationType))
    {
        static_assert(sizeof(method) <= sizeof(fRoutine));
        if (!object || !method)
            return;
        fObject = object;
        fRoutineType = &typeid(method);
        std::memcpy(fRoutine.data(), &method, sizeof(method));
        fHandler = [object, method](TKVRComps* Sender, TKVRCompsNotificationType NotifyType) {
            (object->*method)(Sender, NotifyType);
        };
    }

    // Any callable, known by the object it belongs to and a key that names the routine (any
    // address the caller keeps fixed for that routine). An empty callable gives the empty handler.
    TKVRCompsNotificationEvent(const void* object, const void* routineKey, Handler handler);

    bool IsEmpty() const { return !fHandler; }

    // Same routine of the same object (two empty handlers are the same handler).
    bool SameHandler(const TKVRCompsNotificationEvent& other) const;
    bool operator==(const TKVRCompsNotificationEvent& other) const { return SameHandler(other); }

    // Calls the handler; nothing when it is empty.
    void operator()(TKVRComps* Sender, TKVRCompsNotificationType NotifyType) const;

private:
    const void* fObject = nullptr;
    const std::type_info* fRoutineType = nullptr;
    std::array<unsigned char, 2 * sizeof(void*)> fRoutine {};
    Handler fHandler;
};

// One subscriber entry of the language object.
class TKVRCompsNotificationObject
{
public:
    explicit TKVRCompsNotificationObject(TKVRCompsNotificationEvent event);

    const TKVRCompsNotificationEvent& Event() const { return fEvent; }

    // False once the entry was unsubscribed: a notification already under way skips it.
    bool Subscribed() const { return fSubscribed; }

private:
    friend class TKVRComps;
    TKVRCompsNotificationEvent fEvent;
    bool fSubscribed = true;
};

class TKVRComps
{
public:
    // Empty subscriber list, language kvrLng_EN.
    TKVRComps();
    ~TKVRComps();
    TKVRComps(const TKVRComps&) = delete;
    TKVRComps& operator=(const TKVRComps&) = delete;

    // Appends an entry for the handler; nothing when it is empty or already listed.
    void Subscribe(const TKVRCompsNotificationEvent& NotificationHandle);
    // Removes the entry of the handler; nothing when it is not listed. A notification under way
    // does not call it any more.
    void Unsubscribe(const TKVRCompsNotificationEvent& NotificationHandle);

    // Number of listed handlers.
    int SubscriberCount() const { return static_cast<int>(fSubscribers.size()); }
    bool IsSubscribed(const TKVRCompsNotificationEvent& NotificationHandle) const;

    TKVRCompsLanguage Language() const { return fLanguage; }
    // When the value differs from the current language: stores it and notifies the subscribers
    // in list order with kvrNotTyp_Lang. The list is copied first, so handlers may subscribe and
    // unsubscribe freely; a handler unsubscribed meanwhile is not called, one subscribed
    // meanwhile waits for the next change.
    void SetLanguage(TKVRCompsLanguage Value);

private:
    int IndexOf(const TKVRCompsNotificationEvent& NotificationHandle) const;

    std::vector<std::shared_ptr<TKVRCompsNotificationObject>> fSubscribers;
    TKVRCompsLanguage fLanguage = kvrLng_EN;
};

// The language object of the process, created on first use (or by the module's start-up).
TKVRComps* KVRCompsGlobal();
// The language object of the process when it exists, else null; never creates it (for
// destructors that unsubscribe at shut-down).
TKVRComps* KVRCompsGlobalIfCreated();

// Start-up and shut-down of this module: create and free the global language object. Shut-down
// comes after the string managers' (KVRComps_ThumbsBrowser_RES_Finalization).
void KVRComps_Types_Initialization();
void KVRComps_Types_Finalization();

// Keeps one handler subscribed to the global language object for as long as it lives: a
// subscriber that holds one as a member cannot leave a dangling handler behind.
class TKVRCompsSubscription
{
public:
    TKVRCompsSubscription() = default;
    explicit TKVRCompsSubscription(TKVRCompsNotificationEvent event);
    ~TKVRCompsSubscription();
    TKVRCompsSubscription(TKVRCompsSubscription&& other) noexcept;
    TKVRCompsSubscription& operator=(TKVRCompsSubscription&& other) noexcept;
    TKVRCompsSubscription(const TKVRCompsSubscription&) = delete;
    TKVRCompsSubscription& operator=(const TKVRCompsSubscription&) = delete;

    // Unsubscribes now (nothing when not subscribed).
    void Reset();

private:
    TKVRCompsNotificationEvent fEvent;
};
