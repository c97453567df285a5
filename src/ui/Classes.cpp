/*
 * Keeps the component tree and three process-wide stores, built as function-local statics on first
 * use: the class table, the exception sink and the queue of deferred calls. A component enters its
 * owner's list in its constructor and leaves it in its destructor, after deleting what it owns
 * itself. TEventScope counts nested events; when the outermost ends, it runs the deferred calls
 * and hands their exceptions to the sink.
 */
#include "ui/Classes.h"

#include <algorithm>

namespace {
std::map<std::string, const TClassInfo*>& ClassTable() {
    static std::map<std::string, const TClassInfo*> table;
    return table;
}
}  // namespace

const TPropertySetter* TClassInfo::FindProperty(const std::string& name) const {
    for (const TClassInfo* c = this; c; c = c->Parent) {
        auto it = c->Properties.find(name);
        if (it != c->Properties.end()) return &it->second;
    }
    return nullptr;
}

// Only the address is kept, so info must outlive the table; a second class of the same name
// replaces the first.
void RegisterComponentClass(const TClassInfo& info) { ClassTable()[info.Name] = &info; }

const TClassInfo* FindClass(const std::string& name) {
    auto it = ClassTable().find(name);
    return it == ClassTable().end() ? nullptr : it->second;
}

namespace {
std::function<void()>& ExceptionSink() {
    static std::function<void()> sink;
    return sink;
}
}  // namespace

void SetEventExceptionSink(std::function<void()> sink) { ExceptionSink() = std::move(sink); }

void HandleEventException() {
    if (ExceptionSink()) ExceptionSink()();
}

namespace {
int g_eventDepth = 0;
std::vector<std::function<void()>>& Deferred() {
    static std::vector<std::function<void()>> deferred;
    return deferred;
}
}  // namespace

int EventDepth() { return g_eventDepth; }

void AfterOutermostEvent(std::function<void()> f) {
    if (g_eventDepth == 0) {
        f();
        return;
    }
    Deferred().push_back(std::move(f));
}

TEventScope::TEventScope() { ++g_eventDepth; }

TEventScope::~TEventScope() {
    if (--g_eventDepth > 0) return;
    // Still inside the outermost event's scope, so that what runs here is guarded as it was.
    ++g_eventDepth;
    while (!Deferred().empty()) {
        // Taken off the queue before it runs, so that f may defer further calls: the raised depth
        // queues them at the end, and this loop runs them too.
        auto f = std::move(Deferred().front());
        Deferred().erase(Deferred().begin());
        try {
            f();
        } catch (...) {
            HandleEventException();
        }
    }
    --g_eventDepth;
}

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

// Each delete runs a destructor that calls RemoveComponent here, which shrinks the list and so
// ends the loop.
void TComponent::DestroyComponents() {
    // Each one tells its siblings as it goes.
    while (!FComponents.empty()) delete FComponents.back();
}

const TClassInfo& TComponent::StaticClassInfo() {
    static const TClassInfo info = [] {
        TClassInfo i;
        i.Name = "TComponent";
        return i;
    }();
    return info;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    for (TComponent* c : FComponents)
        if (c->FName == name) return c;
    return nullptr;
}

void TComponent::ReadChild(TComponent*) {}

void TComponent::Notification(TComponent*, bool) {}

const std::any* TComponent::FindMethod(const std::string& name) const {
    auto it = FMethods.find(name);
    return it == FMethods.end() ? nullptr : &it->second;
}

void TComponent::InsertComponent(TComponent* c) {
    c->FOwner = this;
    FComponents.push_back(c);
}

// Runs from the destructor of c, whose derived parts are already gone, so a Notification override
// may compare the pointer but not use the derived object.
void TComponent::RemoveComponent(TComponent* c) {
    FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), c), FComponents.end());
    c->FOwner = nullptr;
    for (TComponent* other : FComponents) other->Notification(c, true);
    Notification(c, true);
}
