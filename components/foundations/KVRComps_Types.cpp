/*
 * Keeps a list of handlers and calls them when the language changes. Handlers are compared by
 * object and routine bytes, since std::function can't be compared. Entries are shared pointers, so
 * a running notification holds them while the list changes, and the flag in each entry tells it
 * which to skip. One lazily created object serves the process, and the subscription class ties a
 * handler's listing there to its own lifetime.
 */
#include "KVRComps_Types.h"

#include <utility>

TKVRCompsNotificationEvent::TKVRCompsNotificationEvent(const void* object, const void* routineKey,
                                                       Handler handler)
{
    if (!handler)
        return;
    fObject = object;
    // The void type marks a keyed handler, so it never equals a method handler whose bytes happen
    // to match.
    fRoutineType = &typeid(void);
    std::memcpy(fRoutine.data(), &routineKey, sizeof(routineKey));
    fHandler = std::move(handler);
}

bool TKVRCompsNotificationEvent::SameHandler(const TKVRCompsNotificationEvent& other) const
{
    // Empty handlers have a null fRoutineType, so they must be settled before it is dereferenced
    // below.
    if (IsEmpty() || other.IsEmpty())
        return IsEmpty() && other.IsEmpty();
    return fObject == other.fObject && *fRoutineType == *other.fRoutineType
        && fRoutine == other.fRoutine;
}

void TKVRCompsNotificationEvent::operator()(TKVRComps* Sender,
                                            TKVRCompsNotificationType NotifyType) const
{
    if (fHandler)
        fHandler(Sender, NotifyType);
}

TKVRCompsNotificationObject::TKVRCompsNotificationObject(TKVRCompsNotificationEvent event)
    : fEvent(std::move(event))
{
}

TKVRComps::TKVRComps() = default;

TKVRComps::~TKVRComps()
{
    // A handler may destroy this object during SetLanguage; the cleared flags make the loop there
    // skip the remaining entries.
    for (const auto& entry : fSubscribers)
        entry->fSubscribed = false;
}

int TKVRComps::IndexOf(const TKVRCompsNotificationEvent& NotificationHandle) const
{
    for (size_t i = 0; i < fSubscribers.size(); ++i) {
        if (fSubscribers[i]->Event().SameHandler(NotificationHandle))
            return static_cast<int>(i);
    }
    return -1;
}

bool TKVRComps::IsSubscribed(const TKVRCompsNotificationEvent& NotificationHandle) const
{
    return !NotificationHandle.IsEmpty() && IndexOf(NotificationHandle) >= 0;
}

void TKVRComps::Subscribe(const TKVRCompsNotificationEvent& NotificationHandle)
{
    if (NotificationHandle.IsEmpty() || IndexOf(NotificationHandle) >= 0)
        return;
    fSubscribers.push_back(std::make_shared<TKVRCompsNotificationObject>(NotificationHandle));
}

void TKVRComps::Unsubscribe(const TKVRCompsNotificationEvent& NotificationHandle)
{
    if (NotificationHandle.IsEmpty())
        return;
    const int index = IndexOf(NotificationHandle);
    if (index < 0)
        return;
    // Must come before the erase: a snapshot in SetLanguage may still hold this entry, and
    // afterwards the index no longer refers to it.
    fSubscribers[index]->fSubscribed = false;
    fSubscribers.erase(fSubscribers.begin() + index);
}

void TKVRComps::SetLanguage(TKVRCompsLanguage Value)
{
    if (Value == fLanguage)
        return;
    // Stored before the calls, so handlers read the new language and setting the same value again
    // from a handler returns at once.
    fLanguage = Value;
    // A copy of the list: the entries stay alive while we walk, whatever the handlers do.
    const auto snapshot = fSubscribers;
    for (const auto& entry : snapshot) {
        if (entry->Subscribed() && !entry->Event().IsEmpty())
            entry->Event()(this, kvrNotTyp_Lang);
    }
}

namespace {

std::unique_ptr<TKVRComps>& GlobalLanguageObject()
{
    static std::unique_ptr<TKVRComps> object;
    return object;
}

} // namespace

TKVRComps* KVRCompsGlobal()
{
    auto& object = GlobalLanguageObject();
    if (!object)
        object = std::make_unique<TKVRComps>();
    return object.get();
}

TKVRComps* KVRCompsGlobalIfCreated()
{
    return GlobalLanguageObject().get();
}

void KVRComps_Types_Initialization()
{
    KVRCompsGlobal();
}

void KVRComps_Types_Finalization()
{
    GlobalLanguageObject().reset();
}

TKVRCompsSubscription::TKVRCompsSubscription(TKVRCompsNotificationEvent event)
    : fEvent(std::move(event))
{
    if (!fEvent.IsEmpty())
        KVRCompsGlobal()->Subscribe(fEvent);
}

TKVRCompsSubscription::~TKVRCompsSubscription()
{
    Reset();
}

// Leaves the source empty, so its destructor doesn't unsubscribe the handler that now belongs
// here.
TKVRCompsSubscription::TKVRCompsSubscription(TKVRCompsSubscription&& other) noexcept
    : fEvent(std::exchange(other.fEvent, {}))
{
}

TKVRCompsSubscription& TKVRCompsSubscription::operator=(TKVRCompsSubscription&& other) noexcept
{
    if (this != &other) {
        Reset();
        fEvent = std::exchange(other.fEvent, {});
    }
    return *this;
}

void TKVRCompsSubscription::Reset()
{
    if (fEvent.IsEmpty())
        return;
    // Asking for the object without creating it keeps a late destructor from bringing it back
    // after finalization.
    if (TKVRComps* global = KVRCompsGlobalIfCreated())
        global->Unsubscribe(fEvent);
    fEvent = {};
}
