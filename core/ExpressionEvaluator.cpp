/*
 * Evaluates a formula by recursive descent, computing values while it parses instead of building a
 * tree. Evaluate resets the error and scan state and lower-cases the text into work; NextToken
 * then cuts one token at a time, and the Parse methods call one another from loosest to tightest
 * binding: assignment, sum, product, power, sign, primary. They share the current token, the scan
 * pointer and the first recorded error, and a false return unwinds them. Variables stay in the
 * object between calls, so a formula can use what an earlier one assigned.
 */
#include "core/ExpressionEvaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kE = 2.718281828459045;
constexpr double kOneOverPi = 0.3183098861837907;
constexpr double kOneOver180 = 0.005555555555555556;

// ASCII classes on purpose: hosts set the process locale, and a formula means the same everywhere.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char ToUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsDelimiterChar(char c)
{
    // strchr also finds the terminating zero of its search text, so without the first test the end
    // of the formula would count as a delimiter.
    return c != '\0' && std::strchr("%()*+,-/=^", c) != nullptr;
}

// The leading number of a text, 0 when there is none (as atof, without the locale).
double LeadingNumber(const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
    {
        ++text;
    }
    if (*text == '+')
    {
        ++text;
    }
    double value = 0.0;
    const char* end = text + std::strlen(text);
    // from_chars accepts no leading plus, hence the skip above, and stops at the first character
    // that does not fit: "1.2.3" gives 1.2. A lone "." or a value out of range gives 0.
    if (std::from_chars(text, end, value).ec != std::errc())
    {
        return 0.0;
    }
    return value;
}

// Copies at most kMaxNameLength characters and terminates.
void CopyName(char (&target)[Evaluator::kMaxNameLength + 1], std::string_view name)
{
    const size_t n = std::min<size_t>(name.size(), Evaluator::kMaxNameLength);
    std::memcpy(target, name.data(), n);
    target[n] = '\0';
}

struct Function
{
    const char* name;
    int32_t arguments;
    double (*compute)(double a, double b);
};

// Names must be lower case to match the lower-cased token. Arguments outside a function's domain
// are no error: log(0) is minus infinity. sgn(0) gives 1, and min and max return b when either
// argument is NaN, because the comparison is then false.
const Function kFunctions[] = {
    {"sin", 1, [](double a, double) { return std::sin(a); }},
    {"cos", 1, [](double a, double) { return std::cos(a); }},
    {"tan", 1, [](double a, double) { return std::tan(a); }},
    {"asin", 1, [](double a, double) { return std::asin(a); }},
    {"acos", 1, [](double a, double) { return std::acos(a); }},
    {"atan", 1, [](double a, double) { return std::atan(a); }},
    {"sinh", 1, [](double a, double) { return std::sinh(a); }},
    {"cosh", 1, [](double a, double) { return std::cosh(a); }},
    {"tanh", 1, [](double a, double) { return std::tanh(a); }},
    {"exp", 1, [](double a, double) { return std::exp(a); }},
    {"log", 1, [](double a, double) { return std::log(a); }},
    {"log10", 1, [](double a, double) { return std::log10(a); }},
    {"sqrt", 1, [](double a, double) { return std::sqrt(a); }},
    {"floor", 1, [](double a, double) { return std::floor(a); }},
    {"ceil", 1, [](double a, double) { return std::ceil(a); }},
    {"abs", 1, [](double a, double) { return std::fabs(a); }},
    {"hypot", 2, [](double a, double b) { return std::hypot(a, b); }},
    {"deg", 1, [](double a, double) { return a * 180.0 * kOneOverPi; }},
    {"rad", 1, [](double a, double) { return a * kPi * kOneOver180; }},
    {"sgn", 1, [](double a, double) { return a >= 0.0 ? 1.0 : -1.0; }},
    {"min", 2, [](double a, double b) { return b > a ? a : b; }},
    {"max", 2, [](double a, double b) { return a > b ? a : b; }},
};

// Index 0 is no error. The texts are the program's own, spelling included.
const char* const kMessages[] = {
    "",
    "Syntax error",
    "Unbalanced parenthesis",
    "Division by zero",
    "Unknown variable",
    "Maximum variables exceeded",
    "Unrecognised funtion",
    "Wrong number of arguments to funtion",
    "Missing an argument",
    "Empty expression",
};
} // namespace

Evaluator::Evaluator()
{
    for (Variable& v : variables)
    {
        v.name[0] = '\0';
        v.value = 0.0;
    }
    work[0] = '\0';
    token[0] = '\0';
    errorToken[0] = '\0';
}

const char* Evaluator::ErrorMessage(int32_t code)
{
    // The bound is the table's size, so a new error code needs its text at the matching index.
    if (code < 0 || code >= static_cast<int32_t>(std::size(kMessages)))
    {
        return "";
    }
    return kMessages[code];
}

bool Evaluator::SetVariable(std::string_view name, double value)
{
    // Clearing first keeps names unique and lets an existing variable be updated even when all
    // slots are taken. The name is stored as given, while a formula looks names up in lower case,
    // so a formula finds only names passed in lower case.
    ClearVariable(name);
    for (Variable& v : variables)
    {
        if (v.name[0] == '\0')
        {
            CopyName(v.name, name);
            v.value = value;
            return true;
        }
    }
    return false;
}

bool Evaluator::ClearVariable(std::string_view name)
{
    char key[kMaxNameLength + 1];
    // The key is cut the same way as the stored name, so names that agree in their first 15
    // characters are the same variable.
    CopyName(key, name);
    for (Variable& v : variables)
    {
        if (v.name[0] != '\0' && std::strcmp(v.name, key) == 0)
        {
            v.name[0] = '\0';
            return true;
        }
    }
    return false;
}

bool Evaluator::GetValue(std::string_view name, double& value) const
{
    // A leading "_" settles the lookup here: this branch returns on every path, so such a name
    // never reaches the variables or constants. In a formula, NextToken's cut to 15 characters
    // leaves at most 14 for rest.
    if (!name.empty() && name[0] == '_')
    {
        const std::string_view rest = name.substr(1);
        constexpr size_t kLongest = 63;
        if (rest.size() < kEnvironmentPrefix.size() || rest.size() > kLongest)
        {
            return false;
        }
        for (size_t i = 0; i < kEnvironmentPrefix.size(); ++i)
        {
            if (ToUpper(rest[i]) != kEnvironmentPrefix[i])
            {
                return false;
            }
        }
        char key[kLongest + 1];
        std::memcpy(key, rest.data(), rest.size());
        key[rest.size()] = '\0';
        const char* text = std::getenv(key);
        if (text == nullptr)
        {
            // A formula is lower-cased before it is read; environment names are usually upper case.
            for (size_t i = 0; i < rest.size(); ++i)
            {
                key[i] = ToUpper(key[i]);
            }
            text = std::getenv(key);
        }
        if (text == nullptr)
        {
            return false;
        }
        value = LeadingNumber(text);
        return true;
    }

    char key[kMaxNameLength + 1];
    CopyName(key, name);
    // Variables come before constants, so "pi=3" hides the constant until "pi=" frees the slot
    // again.
    for (const Variable& v : variables)
    {
        if (v.name[0] != '\0' && std::strcmp(v.name, key) == 0)
        {
            value = v.value;
            return true;
        }
    }
    if (std::strcmp(key, "pi") == 0)
    {
        value = kPi;
        return true;
    }
    if (std::strcmp(key, "e") == 0)
    {
        value = kE;
        return true;
    }
    return false;
}

int32_t Evaluator::Evaluate(std::string_view expression, double& result, int32_t& isAssignment)
{
    error = kNoError;
    errorPosition = 0;
    errorToken[0] = '\0';
    nesting = 0;
    result = 0.0;
    isAssignment = 0;
    token[0] = '\0';
    tokenType = kEnd;

    if (expression.size() > static_cast<size_t>(kMaxExpressionLength))
    {
        // An overlong text is not copied at all; work is emptied and scan set only so that Fail
        // has a valid position to compute, which is then replaced.
        work[0] = '\0';
        scan = work;
        Fail(kSyntaxError);
        errorPosition = kMaxExpressionLength;
        return error;
    }
    size_t n = 0;
    for (; n < expression.size() && expression[n] != '\0'; ++n)
    {
        work[n] = ToLower(expression[n]);
    }
    work[n] = '\0';
    scan = work;

    NextToken();
    if (error)
    {
        return error;
    }
    if (tokenType == kEnd)
    {
        Fail(kEmptyExpression);
        return error;
    }
    // On failure the partial value stays in this local and result remains 0. Assignments already
    // carried out are not undone: "(a=2)+1/0" fails but leaves a at 2.
    double value = 0.0;
    bool assigned = false;
    if (!ParseAssignment(value, assigned))
    {
        return error;
    }
    // Text after a complete expression is not examined.
    result = value;
    isAssignment = assigned ? 1 : 0;
    return kNoError;
}

void Evaluator::Fail(int32_t code)
{
    FailWithToken(code, token);
}

void Evaluator::FailWithToken(int32_t code, const char* text)
{
    // The first error wins over later ones. Its position is where scan stands, which for a token
    // already read is past it and the blanks behind it: "2+foo" with foo unknown records position
    // 5 and the token foo.
    if (error != kNoError)
    {
        return;
    }
    error = code;
    errorPosition = static_cast<int32_t>(scan - work);
    std::strncpy(errorToken, text, kMaxTokenLength);
    errorToken[kMaxTokenLength] = '\0';
}

void Evaluator::NextToken()
{
    // tokenType also stays kEnd when a token is rejected, so error has to be tested before kEnd is
    // taken for the end of the text.
    tokenType = kEnd;
    token[0] = '\0';
    while (*scan == ' ' || *scan == '\t')
    {
        ++scan;
    }
    const char c = *scan;
    if (c == '\0')
    {
        return;
    }

    int32_t length = 0;
    if (IsDelimiterChar(c))
    {
        token[length++] = c;
        ++scan;
        tokenType = kDelimiter;
    }
    else if (IsDigit(c) || c == '.' || IsLetter(c) || c == '_')
    {
        // The first character decides what may follow. A number takes only digits and dots, so
        // "2e3" is the number 2 followed by the name e3.
        const bool number = IsDigit(c) || c == '.';
        auto belongs = [number](char x)
        { return number ? (IsDigit(x) || x == '.') : (IsLetter(x) || IsDigit(x) || x == '_'); };
        while (belongs(*scan))
        {
            if (length == kMaxTokenLength)
            {
                token[length] = '\0';
                Fail(kSyntaxError);
                return;
            }
            token[length++] = *scan++;
        }
        if (number)
        {
            tokenType = kNumber;
        }
        else
        {
            tokenType = kName;
            // A name is cut only after all its characters are consumed, so its tail does not
            // become a token of its own.
            length = std::min(length, kMaxNameLength);
        }
    }
    else
    {
        token[0] = c;
        token[1] = '\0';
        Fail(kSyntaxError);
        return;
    }
    token[length] = '\0';

    // Skipping blanks here leaves scan on the first character of the next token. ParseAssignment
    // relies on that to see "=" and ParsePrimary to see "(", also in "x = 5".
    while (*scan == ' ' || *scan == '\t')
    {
        ++scan;
    }
}

bool Evaluator::ParseAssignment(double& result, bool& assigned)
{
    assigned = false;
    if (tokenType == kName && *scan == '=')
    {
        char name[kMaxNameLength + 1];
        CopyName(name, token);
        NextToken(); // "="
        NextToken();
        // An unreadable token leaves tokenType at kEnd; without this test "x=$" would be taken for
        // "x=" and remove x.
        if (error)
        {
            return false;
        }
        assigned = true;
        if (tokenType == kEnd)
        {
            // "name =" alone removes the variable; the value stays unset.
            ClearVariable(name);
            return true;
        }
        if (!ParseSum(result))
        {
            return false;
        }
        if (!SetVariable(name, result))
        {
            Fail(kMaximumVariablesExceeded);
            return false;
        }
        return true;
    }
    return ParseSum(result);
}

// On entry the current token is the first of an operand; on success it is the first one not used.
// The levels below keep the same rule. The loop groups from the left: 10-4-3 is 6-3, so 3.
bool Evaluator::ParseSum(double& result)
{
    if (!ParseProduct(result))
    {
        return false;
    }
    while (IsDelimiter('+') || IsDelimiter('-'))
    {
        const char op = token[0];
        NextToken();
        double right = 0.0;
        if (error || !ParseProduct(right))
        {
            return false;
        }
        result = op == '+' ? result + right : result - right;
    }
    return true;
}

bool Evaluator::ParseProduct(double& result)
{
    if (!ParsePower(result))
    {
        return false;
    }
    while (IsDelimiter('*') || IsDelimiter('/') || IsDelimiter('%'))
    {
        const char op = token[0];
        NextToken();
        double right = 0.0;
        if (error || !ParsePower(right))
        {
            return false;
        }
        if (op == '*')
        {
            result *= right;
            continue;
        }
        // The test covers "%" as well as "/", and negative zero too. fmod keeps the dividend's
        // sign, so -7%3 is -1. The divisor is already consumed here, so the recorded token is the
        // one after it.
        if (right == 0.0)
        {
            Fail(kDivisionByZero);
            return false;
        }
        result = op == '/' ? result / right : std::fmod(result, right);
    }
    return true;
}

// Because the sign is applied first, -2^2 is 4, and 2^-1 is 0.5. 2^3^2 gives 8, the rest being
// left unread.
bool Evaluator::ParsePower(double& result)
{
    if (!ParseSignedPrimary(result))
    {
        return false;
    }
    // One "^" at most: the sign binds tighter, and a second "^" ends the expression.
    if (IsDelimiter('^'))
    {
        NextToken();
        double exponent = 0.0;
        if (error || !ParseSignedPrimary(exponent))
        {
            return false;
        }
        result = std::pow(result, exponent);
    }
    return true;
}

// Takes one sign per operand: 2--1 is 3, because the first minus belongs to ParseSum, while 2---1
// is a syntax error.
bool Evaluator::ParseSignedPrimary(double& result)
{
    bool negate = false;
    if (IsDelimiter('+') || IsDelimiter('-'))
    {
        negate = token[0] == '-';
        NextToken();
        if (error)
        {
            return false;
        }
    }
    if (!ParsePrimary(result))
    {
        return false;
    }
    if (negate)
    {
        result = -result;
    }
    return true;
}

bool Evaluator::ParsePrimary(double& result)
{
    if (IsDelimiter('('))
    {
        // Level 64 passes and level 65 fails. Error exits leave nesting raised; Evaluate sets it
        // back to 0.
        if (++nesting > kMaxNesting)
        {
            Fail(kSyntaxError);
            return false;
        }
        NextToken();
        if (error)
        {
            return false;
        }
        if (IsDelimiter(')'))
        {
            Fail(kMissingArgument);
            return false;
        }
        // An assignment in parentheses yields its value, so "a=(b=2)" sets both. The flag is
        // dropped here, so only an outermost assignment reaches isAssignment.
        bool assigned = false;
        if (!ParseAssignment(result, assigned))
        {
            return false;
        }
        if (!IsDelimiter(')'))
        {
            Fail(kUnbalancedParenthesis);
            return false;
        }
        --nesting;
        NextToken();
        return error == kNoError;
    }
    if (tokenType == kNumber)
    {
        result = LeadingNumber(token);
        // Reading one token ahead means "2 $" is an error although "2 3" gives 2.
        NextToken();
        return error == kNoError;
    }
    if (tokenType == kName)
    {
        // A name before "(" is taken as a call, so a variable may share a function's name, and
        // "x(2)" reports an unrecognised function instead of multiplying.
        if (*scan == '(')
        {
            return ParseFunction(result);
        }
        if (!GetValue(token, result))
        {
            Fail(kUnknownVariable);
            return false;
        }
        NextToken();
        return error == kNoError;
    }
    Fail(kSyntaxError);
    return false;
}

bool Evaluator::ParseFunction(double& result)
{
    const Function* function = nullptr;
    for (const Function& f : kFunctions)
    {
        if (std::strcmp(f.name, token) == 0)
        {
            function = &f;
            break;
        }
    }
    if (function == nullptr)
    {
        Fail(kUnrecognisedFunction);
        return false;
    }
    if (++nesting > kMaxNesting)
    {
        Fail(kSyntaxError);
        return false;
    }
    NextToken(); // "("
    NextToken();
    if (error)
    {
        return false;
    }

    // One more than the table's functions take, so "max(1,2,3)" is parsed in full before its count
    // is refused, while a fourth argument is stopped before it is written past the array.
    constexpr int32_t kMaxArguments = 3;
    double arguments[kMaxArguments] = {0.0, 0.0, 0.0};
    int32_t count = 0;
    for (;;)
    {
        if (IsDelimiter(')') || IsDelimiter(','))
        {
            Fail(kMissingArgument);
            return false;
        }
        if (count == kMaxArguments)
        {
            FailWithToken(kWrongArgumentCount, function->name);
            return false;
        }
        bool assigned = false;
        if (!ParseAssignment(arguments[count++], assigned))
        {
            return false;
        }
        if (!IsDelimiter(','))
        {
            break;
        }
        NextToken();
        if (error)
        {
            return false;
        }
    }
    // The closing token is passed over unchecked.
    NextToken();
    if (error)
    {
        return false;
    }
    if (count != function->arguments)
    {
        FailWithToken(kWrongArgumentCount, function->name);
        return false;
    }
    --nesting;
    result = function->compute(arguments[0], arguments[1]);
    return true;
}
