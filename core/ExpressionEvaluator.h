#pragma once

#include <cstdint>
#include <string_view>

// Computes a one-line arithmetic formula over doubles: named variables, the constants pi and e, a fixed
// table of functions and environment variables read through a leading "_". Wave shapers turn a formula
// in x into a transfer curve with it on the audio thread, so it never allocates, never throws and
// keeps every buffer inside the object. One thread uses an instance at a time.
class Evaluator
{
public:
    enum ErrorCode : int32_t
    {
        kNoError = 0,
        kSyntaxError = 1,
        kUnbalancedParenthesis = 2,
        kDivisionByZero = 3,
        kUnknownVariable = 4,
        kMaximumVariablesExceeded = 5,
        kUnrecognisedFunction = 6,
        kWrongArgumentCount = 7,
        kMissingArgument = 8,
        kEmptyExpression = 9,
    };

    static constexpr int32_t kMaxVariables = 50;
    static constexpr int32_t kMaxNameLength = 15;
    static constexpr int32_t kMaxExpressionLength = 299;
    static constexpr int32_t kMaxTokenLength = 31;
    // Parentheses and function calls nest at most this deep: the parser recurses once per level and
    // runs on the audio thread's stack. Deeper nesting is a syntax error.
    static constexpr int32_t kMaxNesting = 64;

    // Formulas travel in projects, chunks and preset files, so "_name" reads only environment variables
    // whose name starts with this prefix (any case).
    static constexpr std::string_view kEnvironmentPrefix = "KORVANE_";

    Evaluator();
    virtual ~Evaluator() = default;

    // 0 on success, with the value in result and isAssignment 1 for an assignment (else 0); otherwise
    // an error code 1-9, result 0, and the error's position and token recorded. Names, functions and
    // constants are case-insensitive. An expression longer than kMaxExpressionLength characters or a
    // token longer than kMaxTokenLength is a syntax error.
    int32_t Evaluate(std::string_view expression, double& result, int32_t& isAssignment);

    // Replaces any variable of that name (cut to kMaxNameLength characters); false when all slots are
    // in use.
    bool SetVariable(std::string_view name, double value);
    // Frees the slot of that name; false when there is none.
    bool ClearVariable(std::string_view name);
    // "_rest" reads the environment variable rest (as given, then in upper case) when rest carries
    // kEnvironmentPrefix; otherwise a variable, else a constant. False when nothing matches.
    bool GetValue(std::string_view name, double& value) const;

    // The message of an error code ("" for 0 and for codes outside 1-9).
    static const char* ErrorMessage(int32_t code);
    // Characters of the lower-cased working copy before the scan position at the last error.
    int32_t ErrorPosition() const { return errorPosition; }
    // The offending token of the last error (the function's name for kWrongArgumentCount).
    const char* ErrorToken() const { return errorToken; }

private:
    enum TokenType
    {
        kEnd = 0,
        kName = 1,
        kDelimiter = 2,
        kNumber = 3,
    };

    struct Variable
    {
        char name[kMaxNameLength + 1];
        double value;
    };

    void NextToken();
    bool IsDelimiter(char c) const { return tokenType == kDelimiter && token[0] == c; }
    void Fail(int32_t code);
    void FailWithToken(int32_t code, const char* text);

    // Each returns false once an error is recorded; the parse unwinds at once.
    bool ParseAssignment(double& result, bool& assigned);
    bool ParseSum(double& result);
    bool ParseProduct(double& result);
    bool ParsePower(double& result);
    bool ParseSignedPrimary(double& result);
    bool ParsePrimary(double& result);
    bool ParseFunction(double& result);

    Variable variables[kMaxVariables];
    char work[kMaxExpressionLength + 1];
    const char* scan = work;
    char token[kMaxTokenLength + 1];
    int32_t tokenType = kEnd;
    int32_t nesting = 0;

    int32_t error = kNoError;
    int32_t errorPosition = 0;
    char errorToken[kMaxTokenLength + 1];
};
