/*
 * Turns the text of a form description into a tree of live components. The constructor strips
 * comments and blank lines and keeps the rest with their line numbers. ReadRootComponent walks
 * them with ReadObject, which calls itself for nested objects and hands each parsed value to the
 * setter found in the component's class. Setters may call back into the reader to fetch a resource
 * or to queue a reference with AddFixup; references are resolved only after every component has
 * been loaded.
 */
#include "ui/TReader.h"

#include <cctype>

#include "ui/Exceptions.h"
#include "ui/Resources.h"

namespace {

// The casts matter: strings may hold code page 1250 bytes above 127, which a signed char would
// pass to isspace as negative values with undefined results. A blank string gives an empty one.
std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Dots pass after the first character, so that a property name such as Font.Style is one
// identifier.
bool IsIdent(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    return true;
}

// The pieces std::getline would give: split at each sep, without an empty piece after a
// trailing one. (No string streams: they would bring the C++ library's locale machinery, half
// the size of the Windows program, for two splits.)
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < s.size();) {
        const std::size_t end = s.find(sep, start);
        if (end == std::string::npos) {
            out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

TReader::TReader(std::string source, std::string text) : FSource(std::move(source)) {
    int number = 0;
    for (std::string& line : Split(text, '\n')) {
        // Blank lines are counted before they are dropped, so line numbers in errors match the
        // source.
        ++number;
        // A '#' outside a string starts a comment.
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A doubled quote inside a string flips the flag twice, so what follows still counts
            // as quoted: 'it''s #1' keeps its '#'.
            if (line[i] == '\'') quoted = !quoted;
            if (line[i] == '#' && !quoted) {
                line.resize(i);
                break;
            }
        }
        line = Trim(line);
        if (!line.empty()) FLines.emplace_back(number, line);
    }
}

void TReader::ParseError(int line, const std::string& what) const {
    throw EParserError(FSource + ":" + std::to_string(line) + ": " + what);
}

const TResource& TReader::Resource(const std::string& name) const {
    const TResource* r = FindBuiltInResource(name);
    if (!r) throw EReadError(errors::ResourceNotFound(name));
    return *r;
}

void TReader::AddFixup(const std::string& name, std::function<void(TComponent*)> apply) {
    // The property and line are saved now, because the reader will have moved on when the
    // reference is resolved and a failure still has to name its place.
    FFixups.push_back({name, std::move(apply), FCurrentProperty, FCurrentLine});
}

TValue TReader::ParseValue(const std::string& text, int line) const {
    TValue v;
    if (text.empty()) ParseError(line, "a value is missing after '='");
    const char c = text[0];
    if (c == '\'') {
        v.Kind = TValue::vaString;
        std::size_t i = 1;
        for (;;) {
            if (i >= text.size()) ParseError(line, "the string is not closed");
            // Two quotes stand for one and the scan goes on; a single one ends the string. For
            // 'it''s' the text becomes it's and i stops at 6, the last index of 7 characters, so
            // the check after the loop passes.
            if (text[i] == '\'') {
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    v.Text += '\'';
                    i += 2;
                    continue;
                }
                break;
            }
            v.Text += text[i++];
        }
        if (i + 1 != text.size()) ParseError(line, "unexpected text after the string");
    } else if (c == '{') {
        if (text.back() != '}' || text.size() < 3) ParseError(line, "a resource is written {name}");
        v.Kind = TValue::vaResource;
        v.Text = Trim(text.substr(1, text.size() - 2));
    } else if (c == '[') {
        if (text.back() != ']') ParseError(line, "the set is not closed");
        v.Kind = TValue::vaSet;
        std::string inner = text.substr(1, text.size() - 2);
        for (std::string item : Split(inner, ',')) {
            item = Trim(item);
            // Blank brackets are the empty set. Otherwise an empty item fails the identifier
            // check, as in [a,,b].
            if (item.empty() && inner.find_first_not_of(" \t") == std::string::npos) break;
            if (!IsIdent(item)) ParseError(line, "a set holds identifiers only");
            v.Items.push_back(item);
        }
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
        v.Kind = TValue::vaInt;
        std::size_t used = 0;
        try {
            v.Int = std::stoll(text, &used);
        } catch (const std::exception&) {
            ParseError(line, "'" + text + "' is not a valid integer");
        }
        // stoll stops at the first character it cannot use, so 12abc gives used = 2 against a
        // length of 5 and is rejected. The range check matters because props::Int narrows the
        // value to int.
        if (used != text.size() || v.Int < INT32_MIN || v.Int > INT32_MAX)
            ParseError(line, "'" + text + "' is not a valid integer");
    } else if (IsIdent(text)) {
        v.Kind = TValue::vaIdent;
        v.Text = text;
    } else {
        ParseError(line, "'" + text + "' is not a value");
    }
    return v;
}

void TReader::ReadObject(TComponent* target, std::size_t& pos, bool isRoot,
                         std::vector<TComponent*>& loaded) {
    // The header line: object Name: TClass
    const auto& [headerLine, header] = FLines[pos];
    auto colon = header.find(':');
    if (header.rfind("object ", 0) != 0 || colon == std::string::npos)
        ParseError(headerLine, "expected 'object Name: TClass'");
    // The prefix 'object ' is 7 characters long: in 'object A: TB' the colon is at index 8, which
    // leaves 'A' and 'TB'.
    const std::string name = Trim(header.substr(7, colon - 7));
    const std::string className = Trim(header.substr(colon + 1));
    if (!IsIdent(name) || !IsIdent(className)) ParseError(headerLine, "expected 'object Name: TClass'");

    if (isRoot) {
        if (target->ClassName() != className)
            ParseError(headerLine, "the description is for " + className + ", not " + target->ClassName());
    } else {
        const TClassInfo* info = FindClass(className);
        if (!info || !info->Create) ParseError(headerLine, "class " + className + " not found");
        if (FRoot->FindComponent(name))
            ParseError(headerLine, "a component named " + name + " already exists");
        TComponent* parent = target;
        // The root is passed as owner however deep the component lies, and names are looked up
        // through the root, so they must be unique across the whole description. The name and
        // loading state are set before the parent receives the child.
        target = info->Create(FRoot);
        target->SetName(name);
        target->BeginLoading();
        parent->ReadChild(target);
    }
    target->SetName(name);
    target->BeginLoading();
    // Parents are listed before their children, and Loaded later runs in that order.
    loaded.push_back(target);
    ++pos;

    for (;;) {
        if (pos >= FLines.size()) ParseError(FLines.back().first, "'end' expected for " + name);
        const auto& [line, text] = FLines[pos];
        if (text == "end") {
            ++pos;
            return;
        }
        if (text.rfind("object ", 0) == 0) {
            // The nested call leaves pos just past its own 'end', so the loop goes on with the
            // next line of this object.
            ReadObject(target, pos, false, loaded);
            continue;
        }
        auto eq = text.find('=');
        if (eq == std::string::npos) ParseError(line, "expected 'Property = value'");
        const std::string prop = Trim(text.substr(0, eq));
        if (!IsIdent(prop)) ParseError(line, "'" + prop + "' is not a property name");
        const TValue value = ParseValue(Trim(text.substr(eq + 1)), line);
        // Set before the setter runs, since a setter may call AddFixup, which reads both fields.
        FCurrentProperty = name + "." + prop;
        FCurrentLine = line;
        // Setter failures are rethrown with component, property and line. Nested objects are read
        // outside this try, so their errors are not wrapped again by each parent.
        try {
            const TPropertySetter* setter = target->ClassInfo().FindProperty(prop);
            if (!setter) throw EReadError("Property " + prop + " does not exist");
            (*setter)(*target, value, *this);
        } catch (const Exception& e) {
            throw EReadError("Error reading " + name + "." + prop + ": " + e.Message(), line);
        }
        ++pos;
    }
}

void TReader::ReadRootComponent(TComponent* root) {
    FRoot = root;
    if (FLines.empty()) ParseError(1, "the description is empty");
    std::size_t pos = 0;
    std::vector<TComponent*> loaded;
    ReadObject(root, pos, true, loaded);
    if (pos != FLines.size()) ParseError(FLines[pos].first, "text after the last 'end'");
    // The order counts: Loaded has run for all components before any reference is set, so no
    // setter receives one that is still half read.
    root->ReadStateDone();
    for (TComponent* c : loaded) c->Loaded();
    for (const auto& f : FFixups) {
        TComponent* c = root->FindComponent(f.Name);
        // A reference may also name the root itself.
        if (!c && root->Name() == f.Name) c = root;
        if (!c) throw EReadError("Error reading " + f.Where + ": Component " + f.Name + " not found", f.Line);
        try {
            f.Apply(c);
        } catch (const Exception& e) {
            throw EReadError("Error reading " + f.Where + ": " + e.Message(), f.Line);
        }
    }
}

void ReadComponentResource(TComponent* root, const std::string& resourceName) {
    const TResource* r = FindBuiltInResource(resourceName);
    if (!r) throw EReadError(errors::ResourceNotFound(resourceName));
    TReader reader(resourceName, std::string(reinterpret_cast<const char*>(r->data), r->size));
    reader.ReadRootComponent(root);
}
