// The scan of a script's text before the compiler reads it: the shapes that would make the
// compiler recurse without bound or take time growing faster than the text.
#include <angelscript.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frontend/detail/scaler_host.h"
#include "frontend/qfscaler.h"

using namespace AngelScript;

namespace {

bool isWord(const char *token, size_t size, const char *word)
{
    return std::strlen(word) == size && std::memcmp(token, word, size) == 0;
}

bool isAnyOf(const char *token, size_t size, std::initializer_list<const char *> words)
{
    for (const char *word : words)
        if (isWord(token, size, word)) return true;
    return false;
}

// The keywords that name a primitive type.
bool isTypeWord(const char *token, size_t size)
{
    return isAnyOf(token, size,
                   {"void", "bool", "int", "int8", "int16", "int32", "int64", "uint", "uint8", "uint16",
                    "uint32", "uint64", "float", "double", "auto"});
}

} // namespace

// The scan of one section (the script or one include) before the compiler reads it. It sees the
// tokens the compiler will see and follows just enough of the grammar to tell, at every point,
// which brackets and scopes are open, whether a type name is being read and whether a name is
// being declared.
//
// Levels: '(' , '[' and 'i' (initializer list) are brackets; the scopes are 'g' (the global
// scope or a namespace), 'c' (a class or interface), 'p' (a property's accessors), 'e' (an
// enumeration), 'f' (a function body) and 'b' (a block inside one). Each level keeps the
// statements without braces open in it (if, else, for, while, do, switch: each is a level of the
// compiler's recursion) and the operators of the chain being read in it.
//
// A chain is the run of operators between brackets, commas and statement ends, such as
// "a + b * c - d" in "f(a + b * c - d, e)". The compiler spends time on one that grows faster than
// its length (each operand after the first may be converted against all before it), so chains are
// bounded in length and, over the whole script, in the operators past the short ones.
struct ScalerHost::ShapeScan {
    struct Level {
        explicit Level(char levelKind) : kind(levelKind) {}
        char kind;
        int open = 0;            // statements without braces open at this level
        int chain = 0;           // operators of the chain being read at this level
        int names = 0;           // names declared in this scope (or, inside a function, this bracket)
        int jumps = 0;           // 'f': loops, returns and continues in the function
        int longestChain = 0;    // 'f': the longest chain of operators in the function so far
        int outerVisible = 0;    // 'f': the names visible around a lambda's body
        int outerFunction = -1;  // 'f': the function around a lambda
        bool parameters = false; // '(': the parameter list of a declaration
        std::string name;        // 'g' and 'c': the namespace or class
        // '(' of a declaration: the function and the default arguments read so far; 'c': the
        // classes and mixins it includes, and where a mixin's text began.
        std::string function;
        const char *defaultFrom = nullptr;
        size_t defaultBytes = 0;
        std::vector<std::string> bases;
        const char *mixinFrom = nullptr;
        int declarationsBefore = 0;
    };
    struct Token {
        const char *text = ";";
        size_t size = 1;
        asETokenClass kind = asTC_KEYWORD;
        bool endsType = false;    // a type name may end here: a name right after it is declared
        bool declared = false;    // a name being declared
        bool literalSign = false; // a "-" or "+" that is the sign of the number after it
        bool is(const char *word) const { return isWord(text, size, word); }
        bool oneOf(std::initializer_list<const char *> words) const { return isAnyOf(text, size, words); }
        bool isName() const
        {
            return kind == asTC_IDENTIFIER || (kind == asTC_KEYWORD && isTypeWord(text, size));
        }
    };

    ScalerHost &host;
    CompileTally &tally;
    const char *section;
    std::vector<Level> levels{Level('g')};
    int line = 1;
    int nesting = 0;      // open brackets plus open statements without braces
    int operators = 0;    // in the statement being read
    int conditionals = 0; // in the statement being read
    int visible = 0;      // names visible in the function being read: its parameters and open blocks
    int parameters = 0;   // names in the parameter list of the declaration being read
    int function = -1;    // the level of the function body being read, if any
    bool statementEnded = false;
    bool lambdaClosed = false; // the bracket closed last held a lambda's parameters
    char pendingScope = 0;     // the scope "namespace", "class", "interface" or "enum" opens next
    std::string pendingName;
    std::vector<std::string> pendingBases; // the classes and mixins after "class Name :"
    bool readingBases = false;
    const char *mixinFrom = nullptr; // where "mixin class" began
    // The type name being read: its open template argument lists, whether a template type of
    // the engine opened one (in its lists commas separate arguments), and from that list on its
    // spelling, which tells one template type from another.
    int typeDepth = 0;
    bool templateNamed = false;
    bool typePosition = false; // a type can stand where the name being read began
    int spellingFrom = 0;      // the list the spelling began with; 0 while none is spelled
    int spelledLists = 0;
    std::string spelling;
    Token previous, beforePrevious;

    ShapeScan(ScalerHost &owner, CompileTally &counts, const char *name)
        : host(owner), tally(counts), section(name)
    {}

    static bool isBracket(char kind) { return kind == '(' || kind == '[' || kind == 'i'; }
    static bool isDeclarationScope(char kind) { return kind == 'g' || kind == 'c' || kind == 'p'; }

    bool fail(const std::string &what)
    {
        host.refuse(section, line, what.c_str());
        return false;
    }

    bool run(const char *code, size_t length);
    bool endsOperand(const Token &token) const;
    bool numberFollows(const char *code, size_t length) const;
    bool step(Token &token);
    bool readType(Token &token, bool &typeBracket);
    bool typeCanStand() const;
    bool templateType(const Token &token) const;
    void resetType();
    bool endSpelling();
    bool declare();
    bool countFlow(const Token &token);
    bool declareFunction(const Token &name);
    bool pushLevel(const Token &token);
    void popLevel(const Token &token);
    void endDefault(Level &level, const char *end);
    bool countOperator(const Token &token);
    bool stepThroughVariables();
};

bool ScalerHost::ShapeScan::run(const char *code, size_t length)
{
    int nextLine = 1; // of the text after the token
    for (size_t at = 0; at < length;) {
        asUINT size = 0;
        const asETokenClass kind = host.engine->ParseToken(code + at, length - at, &size);
        if (size == 0) size = 1;
        Token token;
        token.text = code + at;
        token.size = size;
        token.kind = kind;
        line = nextLine;
        for (asUINT i = 0; i < size; ++i) nextLine += token.text[i] == '\n';
        at += size;
        if (kind == asTC_WHITESPACE || kind == asTC_COMMENT) continue;
        tally.bytes += size;
        if (tally.bytes > maxScriptBytes)
            return fail("the script and its includes hold more than " + std::to_string(maxScriptBytes) +
                        " bytes of code");
        token.literalSign =
            token.oneOf({"-", "+"}) && !endsOperand(previous) && numberFollows(code + at, length - at);
        if (!step(token)) return false;
        beforePrevious = previous;
        previous = token;
    }
    return true;
}

// Whether an operand ends with token, so that a "-" or "+" after it is a binary operator.
bool ScalerHost::ShapeScan::endsOperand(const Token &token) const
{
    return token.kind == asTC_IDENTIFIER || token.kind == asTC_VALUE ||
           token.oneOf({")", "]", "++", "--", "true", "false", "null", "this"});
}

// Whether the next token of the text (after blanks and comments) is a number: a sign in front
// of one is read with the number as one constant, and no operator of an expression.
bool ScalerHost::ShapeScan::numberFollows(const char *code, size_t length) const
{
    for (size_t at = 0; at < length;) {
        asUINT size = 0;
        const asETokenClass kind = host.engine->ParseToken(code + at, length - at, &size);
        if (kind == asTC_WHITESPACE || kind == asTC_COMMENT) {
            at += size ? size : 1;
            continue;
        }
        const char first = code[at];
        return kind == asTC_VALUE && (std::isdigit(static_cast<unsigned char>(first)) || first == '.');
    }
    return false;
}

// Whether a type can stand where a name begins that follows previous: at the start of a
// statement, in a declaration's parameter list, after "const" and the like. Inside an
// expression (after an operator, or after "(" and "," of a call or an initializer list) a name
// is a value and a "<" after it is a comparison.
bool ScalerHost::ShapeScan::typeCanStand() const
{
    const Level &here = levels.back();
    if (previous.oneOf({";", "{", "}", ")"})) return !isBracket(here.kind);
    if (previous.oneOf({"else", "do", "const", "@", "private", "protected"})) return true;
    if (previous.oneOf({"(", ","})) return here.kind == '(' && here.parameters;
    return false;
}

bool ScalerHost::ShapeScan::templateType(const Token &token) const
{
    if (token.kind != asTC_IDENTIFIER) return false;
    const asITypeInfo *type = host.engine->GetTypeInfoByName(std::string(token.text, token.size).c_str());
    return type && (type->GetFlags() & asOBJ_TEMPLATE);
}

void ScalerHost::ShapeScan::resetType()
{
    typeDepth = 0;
    templateNamed = false;
    spellingFrom = 0;
    spelling.clear();
}

// A template type spelled out: the engine makes one type for each of its argument lists the
// first time it meets the spelling.
bool ScalerHost::ShapeScan::endSpelling()
{
    const bool fresh = tally.templateTypes.insert(spelling).second;
    spellingFrom = 0;
    spelling.clear();
    if (fresh && (tally.templateLists += spelledLists) > maxTemplateTypes)
        return fail("more than " + std::to_string(maxTemplateTypes) + " template types");
    return true;
}

// Type names: "<" after a name opens a template argument list where a type can stand, after a
// template type of the engine wherever it stands (the compiler reads one there too, and its
// time doubles with every list nested in another, commas or not) and inside a list already
// open; names, "::", "@", "const" and the closing ">" keep the type going, a "," ends it unless
// a template type of the engine opened it, anything else ends it.
bool ScalerHost::ShapeScan::readType(Token &token, bool &typeBracket)
{
    typeBracket = false;
    if (token.is("<")) {
        const bool afterName = previous.isName();
        const bool byTemplate = afterName && templateType(previous);
        if (!(byTemplate || previous.is("cast") || (afterName && (typeDepth > 0 || typePosition)))) {
            resetType();
            return true;
        }
        typeBracket = true;
        if (++typeDepth > maxTypeNesting)
            return fail("type names are nested deeper than " + std::to_string(maxTypeNesting) + " levels");
        if (byTemplate) {
            templateNamed = true;
            if (!spellingFrom) {
                spellingFrom = typeDepth;
                spelledLists = 0;
                spelling.assign(previous.text, previous.size);
            }
            ++spelledLists;
        }
    } else if (typeDepth > 0 && token.oneOf({">", ">>", ">>>"})) {
        typeBracket = true;
        typeDepth = std::max(0, typeDepth - int(token.size));
        if (typeDepth == 0) {
            templateNamed = false;
            token.endsType = true;
        }
    } else if (token.is(",") && typeDepth > 0 && !templateNamed) {
        resetType();
        return true;
    } else if (!(token.is(",") && typeDepth > 0) && !token.isName() && !token.oneOf({"::", "@", "const"})) {
        resetType();
        return true;
    }
    if (spellingFrom) {
        spelling += ' ';
        spelling.append(token.text, token.size);
        if (typeDepth < spellingFrom) return endSpelling();
    }
    return true;
}

// One more name declared where it belongs: a parameter of a declaration at a declaration
// scope to the body that follows, a name in a bracket inside a function (a for loop's variable,
// a lambda's parameter) to that bracket, any other to its scope.
bool ScalerHost::ShapeScan::declare()
{
    if (++tally.declarations > maxDeclarations)
        return fail("more than " + std::to_string(maxDeclarations) +
                    " declarations, loops, jumps and case labels");
    size_t at = levels.size() - 1;
    while (at > 0 && isBracket(levels[at].kind)) --at;
    Level &scope = levels[at];
    const bool inBrackets = at + 1 < levels.size();
    if (inBrackets && isDeclarationScope(scope.kind)) {
        if (++parameters > maxParameters)
            return fail("more than " + std::to_string(maxParameters) + " parameters in one function");
        return true;
    }
    if (scope.kind == 'f' || scope.kind == 'b') {
        ++(inBrackets ? levels.back() : scope).names;
        if (++visible > maxScopeNames)
            return fail("more than " + std::to_string(maxScopeNames) +
                        " variables and parameters are visible at once in one function");
        return true;
    }
    if (inBrackets || ++scope.names <= maxScopeNames) return true;
    if (scope.kind == 'c' || scope.kind == 'p')
        return fail("more than " + std::to_string(maxScopeNames) + " members in one class");
    if (scope.kind == 'e')
        return fail("more than " + std::to_string(maxScopeNames) + " values in one enumeration");
    return true;
}

bool ScalerHost::ShapeScan::countFlow(const Token &token)
{
    // A loop weighs as much as two jumps.
    const bool loop = token.oneOf({"for", "while", "do"});
    if ((tally.declarations += loop ? 2 : 1) > maxDeclarations)
        return fail("more than " + std::to_string(maxDeclarations) +
                    " declarations, loops, jumps and case labels");
    // Loops, returns and continues leave work behind for everything after them in their
    // function.
    // Loops, returns and continues leave a variable behind in their function.
    if (function >= 0 && (loop || token.oneOf({"return", "continue"}))) ++levels[size_t(function)].jumps;
    return true;
}

// A function, method or constructor of that name declared in the scope being read: the
// compiler weighs every call of the name against all functions of the name.
bool ScalerHost::ShapeScan::declareFunction(const Token &name)
{
    std::string key;
    for (const Level &level : levels)
        if (!level.name.empty()) key += level.name + "::";
    key.append(name.text, name.size);
    if (++tally.functionsNamed[key] > maxOverloads)
        return fail("more than " + std::to_string(maxOverloads) + " functions named " +
                    std::string(name.text, name.size) + " in one scope");
    return true;
}

bool ScalerHost::ShapeScan::pushLevel(const Token &token)
{
    Level level(token.text[0]);
    const Level &here = levels.back();
    if (level.kind == '(') {
        if (previous.declared && isDeclarationScope(here.kind)) {
            level.parameters = true;
            if (!declareFunction(previous)) return false;
        } else if (here.kind == 'c' && previous.kind == asTC_IDENTIFIER &&
                   beforePrevious.oneOf({";", "{", "}"})) {
            level.parameters = true; // a constructor
            if (!declareFunction(previous)) return false;
        } else if (previous.is("function")) {
            level.parameters = true; // a lambda
        }
        if (level.parameters && isDeclarationScope(here.kind)) {
            parameters = 0;
            level.function.assign(previous.text, previous.size);
        } else if (previous.kind == asTC_IDENTIFIER && !previous.declared && !previous.is("function")) {
            ++tally.calls[std::string(previous.text, previous.size)];
        }
    } else if (level.kind == '{') {
        if (previous.is("=") || (previous.oneOf({"{", ","}) && here.kind == 'i') ||
            (previous.oneOf({"(", ","}) && here.kind == '(')) {
            level.kind = 'i';
            if (++tally.initElements > maxInitElements)
                return fail("more than " + std::to_string(maxInitElements) + " initializer list elements");
        } else if (pendingScope) {
            level.kind = pendingScope;
            level.name = pendingName;
            level.bases = std::move(pendingBases);
            level.mixinFrom = mixinFrom;
            level.declarationsBefore = tally.declarations;
            // An enumeration's first value has no comma before it.
            if (level.kind == 'e') level.names = 1;
        } else if (here.kind == 'p' || (lambdaClosed && previous.is(")"))) {
            level.kind = 'f'; // get, set, or a lambda: a function of its own
        } else if (here.kind == 'g' || here.kind == 'c') {
            const bool property = previous.kind == asTC_IDENTIFIER &&
                                  !previous.oneOf({"override", "final", "explicit", "property"});
            level.kind = property ? 'p' : 'f';
        } else {
            level.kind = 'b';
        }
        pendingScope = 0;
        pendingBases.clear();
        readingBases = false;
        mixinFrom = nullptr;
        if (level.kind == 'f') {
            // A lambda sees none of the names around it; its parameters stay with the
            // function around it.
            level.outerVisible = visible;
            level.outerFunction = function;
            function = int(levels.size());
            level.names = isDeclarationScope(here.kind) ? parameters : 0;
            visible = level.names;
            parameters = 0;
        }
    }
    if (!isBracket(level.kind)) {
        operators = conditionals = 0;
        resetType();
    }
    levels.push_back(std::move(level));
    if (++nesting > maxNesting)
        return fail("brackets, blocks and statements are nested deeper than " + std::to_string(maxNesting) +
                    " levels");
    return true;
}

void ScalerHost::ShapeScan::endDefault(Level &level, const char *end)
{
    if (!level.defaultFrom) return;
    level.defaultBytes += size_t(end - level.defaultFrom);
    level.defaultFrom = nullptr;
}

void ScalerHost::ShapeScan::popLevel(const Token &token)
{
    // The outermost scope stays; a stray closer is the compiler's to report.
    if (levels.size() < 2) return;
    endDefault(levels.back(), token.text);
    const Level closed = levels.back();
    levels.pop_back();
    if (closed.defaultBytes) {
        size_t &bytes = tally.defaultBytes[closed.function];
        bytes = std::max(bytes, closed.defaultBytes);
    }
    if (closed.kind == 'c' && closed.mixinFrom) {
        CompileTally::Mixin &mixin = tally.mixins[closed.name];
        mixin.bytes = size_t(token.text + token.size - closed.mixinFrom);
        mixin.declarations = tally.declarations - closed.declarationsBefore;
        mixin.members = closed.names;
    } else if (closed.kind == 'c') {
        tally.classes.push_back({closed.names, closed.bases});
    }
    nesting -= closed.open + 1;
    if (closed.kind == 'f') {
        visible = closed.outerVisible;
        function = closed.outerFunction;
    } else if (closed.kind == 'b' || isBracket(closed.kind))
        visible -= closed.names;
    lambdaClosed = closed.kind == '(' && closed.parameters && !isDeclarationScope(levels.back().kind);
    if (!isBracket(closed.kind)) {
        statementEnded = true;
        operators = conditionals = 0;
        levels.back().chain = 0;
        resetType();
    }
}

bool ScalerHost::ShapeScan::countOperator(const Token &token)
{
    if (++operators > maxOperators)
        return fail("more than " + std::to_string(maxOperators) + " operators in one statement");
    if (token.is("?") && ++conditionals > maxConditionals)
        return fail("more than " + std::to_string(maxConditionals) +
                    " conditional operators in one statement");
    const int chain = ++levels.back().chain;
    if (chain > maxChainOperators)
        return fail("more than " + std::to_string(maxChainOperators) +
                    " operators in one chain between brackets, commas and statement ends");
    if (function >= 0) {
        int &longest = levels[size_t(function)].longestChain;
        longest = std::max(longest, chain);
    }
    if (!stepThroughVariables()) return false;
    if (chain > shortChain && (tally.longChainWeight += chain) > maxLongChainWeight)
        return fail("the operators past the " + std::to_string(shortChain) +
                    "th of their chains weigh more than " + std::to_string(maxLongChainWeight) + " together");
    return true;
}

// A name or operator in a function: the compiler looks the name up, or finds room for the
// operator's result, among the variables and temporaries the function holds, one by one. Those
// are its visible variables, one left behind by each loop, return and continue before, and about
// as many as the longest chain of operators before.
bool ScalerHost::ShapeScan::stepThroughVariables()
{
    if (function < 0) return true;
    const Level &body = levels[size_t(function)];
    tally.variableSteps += visible + body.jumps + body.longestChain;
    if (tally.variableSteps > maxVariableSteps)
        return fail("more than " + std::to_string(maxVariableSteps) +
                    " steps through the variables and temporaries of the functions");
    return true;
}

bool ScalerHost::ShapeScan::step(Token &token)
{
    // A statement has ended: the statements without braces around it end too, unless an else
    // follows.
    if (statementEnded && !token.is("else")) {
        nesting -= levels.back().open;
        levels.back().open = 0;
    }
    statementEnded = false;

    // Where a name (or a "::" that begins one) starts, whether a type can stand there.
    if ((token.isName() && !previous.is("::")) || (token.is("::") && !previous.isName()))
        typePosition = typeCanStand();
    bool typeBracket = false;
    if (!readType(token, typeBracket)) return false;

    if (token.is("mixin")) mixinFrom = token.text;
    if (token.oneOf({"shared", "external"})) tally.sharesEntities = true;
    if (token.kind == asTC_IDENTIFIER && readingBases) {
        pendingBases.emplace_back(token.text, token.size);
    } else if (token.kind == asTC_IDENTIFIER && typeDepth == 0 && previous.endsType) {
        token.declared = true;
        if (!declare()) return false;
        // An object of a class may be made by a constructor with default arguments.
        if (previous.kind == asTC_IDENTIFIER) ++tally.calls[std::string(previous.text, previous.size)];
    } else if (token.kind == asTC_IDENTIFIER && previous.oneOf({"class", "interface", "enum", "namespace"})) {
        if (!declare()) return false;
        pendingScope = previous.is("namespace") ? 'g' : previous.is("enum") ? 'e' : 'c';
        pendingName.assign(token.text, token.size);
        if (!previous.is("class")) mixinFrom = nullptr;
    }
    if (token.is(":") && pendingScope == 'c') readingBases = true;
    if (token.kind == asTC_IDENTIFIER && !token.declared && !stepThroughVariables()) return false;
    if (!token.endsType)
        token.endsType = (token.isName() && typeDepth == 0) ||
                         (token.oneOf({"@", "const"}) && previous.endsType) ||
                         (token.kind == asTC_KEYWORD && token.oneOf({"in", "out", "inout"}));

    if (token.oneOf({"(", "[", "{"})) return pushLevel(token);
    if (token.oneOf({")", "]", "}"})) {
        popLevel(token);
        return true;
    }
    Level &here = levels.back();
    if (token.is(";")) {
        operators = conditionals = 0;
        here.chain = 0;
        resetType();
        if (!isBracket(here.kind)) {
            statementEnded = true;
            pendingScope = 0;
            pendingBases.clear();
            readingBases = false;
            mixinFrom = nullptr;
            parameters = 0;
        }
        return true;
    }
    if (token.is(",")) {
        here.chain = 0;
        endDefault(here, token.text);
        if (here.kind == 'i' && ++tally.initElements > maxInitElements)
            return fail("more than " + std::to_string(maxInitElements) + " initializer list elements");
        // One more name in a declaration ("int a, b;") or an enumeration.
        if (!isBracket(here.kind)) return declare();
        return true;
    }
    if (token.kind != asTC_KEYWORD) return true;
    // A default argument: its text is read again at every call that leaves it out.
    if (token.is("=") && here.kind == '(' && !here.function.empty()) here.defaultFrom = token.text;
    if (token.oneOf({"if", "else", "for", "while", "do", "switch"})) {
        // "else if" is one step of a chain.
        if (!(token.is("if") && previous.is("else"))) {
            ++here.open;
            if (++nesting > maxNesting)
                return fail("brackets, blocks and statements are nested deeper than " +
                            std::to_string(maxNesting) + " levels");
        }
    }
    if (token.oneOf({"for", "while", "do", "switch", "case", "default", "return", "break", "continue"}))
        return countFlow(token);
    const bool symbol = !std::isalpha(static_cast<unsigned char>(token.text[0])) && !token.oneOf({"::", "@"});
    if (!typeBracket && !token.literalSign && (symbol || token.oneOf({"and", "or", "xor", "not", "is"})))
        return countOperator(token);
    return true;
}

bool ScalerHost::checkShape(const char *section, const char *code, size_t length)
{
    ShapeScan scan(*this, *tally, section);
    return scan.run(code, length);
}

// Once every section is in: the text the compiler reads again counts as often as it is read.
// Default arguments are compiled at every call that leaves them out and a mixin's members in
// every class that includes it. Calls and objects are matched by name alone, so this counts
// at least what the compiler does.
bool ScalerHost::checkCopies(const char *section)
{
    const CompileTally &t = *tally;
    uint64_t bytes = t.bytes;
    int64_t declarations = t.declarations;
    for (const auto &[name, size] : t.defaultBytes)
        if (const auto calls = t.calls.find(name); calls != t.calls.end())
            bytes += uint64_t(calls->second) * size;
    for (const CompileTally::Class &type : t.classes) {
        int members = type.members;
        for (const std::string &base : type.bases)
            if (const auto mixin = t.mixins.find(base); mixin != t.mixins.end()) {
                bytes += mixin->second.bytes;
                declarations += mixin->second.declarations;
                members += mixin->second.members;
            }
        if (members > maxScopeNames) {
            refuse(section, 0,
                   ("with its mixins a class has more than " + std::to_string(maxScopeNames) + " members")
                       .c_str());
            return false;
        }
    }
    if (bytes > maxScriptBytes) {
        refuse(section, 0,
               ("with the default arguments of its calls and the mixins of its classes, the script and its "
                "includes hold more than " +
                std::to_string(maxScriptBytes) + " bytes of code")
                   .c_str());
        return false;
    }
    if (declarations > maxDeclarations) {
        refuse(section, 0,
               ("with the mixins of its classes, the script has more than " +
                std::to_string(maxDeclarations) + " declarations, loops, jumps and case labels")
                   .c_str());
        return false;
    }
    return true;
}
