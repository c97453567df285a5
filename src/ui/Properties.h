#pragma once
// Helpers that turn a setter of a class into a property the reader can apply: one line a
// property, from a member pointer (props::Bool(&TLabel::SetAutoSize), props::Event(&TControl::
// OnClick)), or from a function where the property needs more than a plain setter.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/Classes.h"
#include "ui/Exceptions.h"
#include "ui/Resources.h"
#include "ui/TReader.h"

namespace props {

[[noreturn]] inline void Invalid(const TValue&) { throw EReadError(errors::kInvalidPropertyValue); }

template <class T>
T& As(TComponent& c) {
    return static_cast<T&>(c);
}

template <class T, class F>
TPropertySetter Int(F setter) {
    return [setter](TComponent& c, const TValue& v, TReader&) {
        if (v.Kind != TValue::vaInt) Invalid(v);
        setter(As<T>(c), static_cast<int>(v.Int));
    };
}

template <class T, class F>
TPropertySetter Bool(F setter) {
    return [setter](TComponent& c, const TValue& v, TReader&) {
        if (v.Kind != TValue::vaIdent || (v.Text != "True" && v.Text != "False")) Invalid(v);
        setter(As<T>(c), v.Text == "True");
    };
}

template <class T, class F>
TPropertySetter String(F setter) {
    return [setter](TComponent& c, const TValue& v, TReader&) {
        if (v.Kind != TValue::vaString) Invalid(v);
        setter(As<T>(c), v.Text);
    };
}

template <class T, class E, class F>
TPropertySetter Enum(std::vector<std::pair<const char*, E>> names, F setter) {
    return [names = std::move(names), setter](TComponent& c, const TValue& v, TReader&) {
        if (v.Kind != TValue::vaIdent) Invalid(v);
        for (const auto& [n, e] : names)
            if (v.Text == n) return setter(As<T>(c), e);
        Invalid(v);
    };
}

// A set of flags, each member one bit.
template <class T, class F>
TPropertySetter Set(std::vector<std::pair<const char*, unsigned>> names, F setter) {
    return [names = std::move(names), setter](TComponent& c, const TValue& v, TReader&) {
        if (v.Kind != TValue::vaSet) Invalid(v);
        unsigned bits = 0;
        for (const auto& item : v.Items) {
            bool found = false;
            for (const auto& [n, b] : names)
                if (item == n) bits |= b, found = true;
            if (!found) Invalid(v);
        }
        setter(As<T>(c), bits);
    };
}

// An event: the value names a published handler of the root component.
template <class T, class Event, class F>
TPropertySetter Handler(F setter) {
    return [setter](TComponent& c, const TValue& v, TReader& r) {
        if (v.Kind != TValue::vaIdent) Invalid(v);
        const std::any* m = r.Root()->FindMethod(v.Text);
        if (!m) throw EReadError("Method " + v.Text + " not found");
        const Event* handler = std::any_cast<Event>(m);
        if (!handler) throw EReadError("Method " + v.Text + " does not fit the event");
        setter(As<T>(c), *handler);
    };
}

// A reference to another component of the same root, set once everything is loaded.
template <class T, class Target, class F>
TPropertySetter Reference(F setter) {
    return [setter](TComponent& c, const TValue& v, TReader& r) {
        if (v.Kind != TValue::vaIdent) Invalid(v);
        T* self = &As<T>(c);
        r.AddFixup(v.Text, [self, setter, name = v.Text](TComponent* found) {
            auto* t = dynamic_cast<Target*>(found);
            if (!t) throw EReadError("Component " + name + " is not of the expected class");
            setter(*self, t);
        });
    };
}

// Binary data held in a built-in resource.
template <class T, class F>
TPropertySetter Data(F setter) {
    return [setter](TComponent& c, const TValue& v, TReader& r) {
        if (v.Kind != TValue::vaResource) Invalid(v);
        const TResource& res = r.Resource(v.Text);
        setter(As<T>(c), res.data, res.size);
    };
}

// The same, from member pointers.
template <class T>
TPropertySetter Int(void (T::*set)(int)) {
    return Int<T>([set](T& c, int v) { (c.*set)(v); });
}

template <class T>
TPropertySetter Bool(void (T::*set)(bool)) {
    return Bool<T>([set](T& c, bool v) { (c.*set)(v); });
}

template <class T>
TPropertySetter String(void (T::*set)(const std::string&)) {
    return String<T>([set](T& c, const std::string& v) { (c.*set)(v); });
}

template <class T, class E>
TPropertySetter Enum(void (T::*set)(E), std::vector<std::pair<const char*, E>> names) {
    return Enum<T, E>(std::move(names), [set](T& c, E v) { (c.*set)(v); });
}

// An event field, set to the handler the value names.
template <class T, class Ev>
TPropertySetter Event(Ev T::*field) {
    return Handler<T, Ev>([field](T& c, const Ev& e) { c.*field = e; });
}

template <class T, class Target>
TPropertySetter Reference(void (T::*set)(Target*)) {
    return Reference<T, Target>([set](T& c, Target* t) { (c.*set)(t); });
}

}  // namespace props
