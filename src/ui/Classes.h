#pragma once
// The component tree (owners, names, loading state) and the class and property registry that
// the form-description reader works from.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TComponent;
class TReader;

class TObject {
public:
    virtual ~TObject() = default;
};

// Event types. The sender is the component that fires the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A value read from a form description.
struct TValue {
    enum TKind { vaInt, vaIdent, vaString, vaResource, vaSet };
    TKind Kind = vaInt;
    long long Int = 0;
    std::string Text;                // identifier, string (code page 1250) or resource name
    std::vector<std::string> Items;  // set members
};

using TPropertySetter = std::function<void(TComponent& target, const TValue& value, TReader& reader)>;

struct TClassInfo {
    std::string Name;
    const TClassInfo* Parent = nullptr;
    std::function<TComponent*(TComponent* owner)> Create;  // null for classes not made by the reader
    std::map<std::string, TPropertySetter> Properties;

    const TPropertySetter* FindProperty(const std::string& name) const;
};

// Classes the reader may create, by name. Each layer registers its own classes in one
// Register...Classes() function, which the program calls once at start-up.
void RegisterComponentClass(const TClassInfo& info);
const TClassInfo* FindClass(const std::string& name);

// Where an exception raised inside an event handler goes: the application installs its error
// box here. Without one the exception is dropped, since nothing could show it.
void SetEventExceptionSink(std::function<void()> sink);
// Called from inside a catch block.
void HandleEventException();

// How deeply the handling of window-system events is nested now: 0 between events, 1 inside
// one, 2 inside one handled while another's handler still runs (a card's or a box's loop
// started from a menu's choice hands out events of its own).
int EventDepth();
// Runs f once the outermost event handled now has returned; at once between events.
void AfterOutermostEvent(std::function<void()> f);

class TEventScope {
public:
    TEventScope();
    ~TEventScope();
    TEventScope(const TEventScope&) = delete;
    TEventScope& operator=(const TEventScope&) = delete;
};

// Runs the handling of a window-system event: an exception stops at the sink.
template <class F>
void GuardEvent(F&& f) {
    TEventScope scope;
    try {
        f();
    } catch (...) {
        HandleEventException();
    }
}

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    static const TClassInfo& StaticClassInfo();
    virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }
    const std::string& ClassName() const { return ClassInfo().Name; }

    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }
    TComponent* Owner() const { return FOwner; }
    const std::vector<TComponent*>& Components() const { return FComponents; }
    TComponent* FindComponent(const std::string& name) const;
    // Destroys every owned component, newest first.
    void DestroyComponents();

    // Reading: the reader marks the component as loading, applies the stored properties, calls
    // ReadChild for every nested object, ReadStateDone on the root, Loaded on every component,
    // then resolves references.
    bool Loading() const { return FLoading; }
    void BeginLoading() { FLoading = true; }
    virtual void ReadChild(TComponent* child);
    virtual void ReadStateDone() {}
    virtual void Loaded() { FLoading = false; }

    // A component being destroyed tells the other components of its owner, so that references
    // to it are dropped.
    virtual void Notification(TComponent* component, bool removing);

    // Published handlers of a root component, looked up by the reader for event properties.
    void RegisterMethod(const std::string& name, std::any handler) { FMethods[name] = std::move(handler); }
    const std::any* FindMethod(const std::string& name) const;

private:
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);

    std::string FName;
    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    bool FLoading = false;
    std::map<std::string, std::any> FMethods;
};

// Builds a TClassInfo for class T with its parent's properties inherited by lookup.
template <class T>
TClassInfo MakeClassInfo(const std::string& name, const TClassInfo& parent, bool creatable = true) {
    TClassInfo info;
    info.Name = name;
    info.Parent = &parent;
    if (creatable) info.Create = [](TComponent* owner) -> TComponent* { return new T(owner); };
    return info;
}
