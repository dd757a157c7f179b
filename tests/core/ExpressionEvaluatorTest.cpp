/*
 * Checks the expression evaluator from the outside: error codes with their messages and tokens,
 * precedence, assignments, length and nesting limits, environment lookups and results that are not
 * finite. Nearly all checks go through Calc, which runs one evaluation and returns its three
 * outputs together. The table tests build a new Evaluator for each row, so no variable or error
 * token carries over from one row to the next. The assignment tests reuse one evaluator instead,
 * because they check what stays stored in it, and there the order of the calls matters.
 */
#include "core/ExpressionEvaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
// The defaults differ from the 0 that the tests expect for a failed value and for a plain,
// non-assigning formula, and -1 has no error message. An output that Evaluate left unwritten
// therefore shows up as a mismatch.
struct Outcome
{
    int32_t code = -1;
    double value = -1.0;
    int32_t assignment = -1;
};

Outcome Calc(Evaluator& evaluator, const std::string& expression)
{
    Outcome o;
    o.code = evaluator.Evaluate(expression, o.value, o.assignment);
    return o;
}

// Sets an environment variable for one test and removes it afterwards.
class ScopedEnvironment
{
public:
    // The last argument makes setenv overwrite a value that is already set. The destructor unsets
    // the name and does not bring an earlier value back, so pick names the rest of the run does
    // not need.
    ScopedEnvironment(const char* name, const char* value) : key(name) { setenv(name, value, 1); }
    ~ScopedEnvironment() { unsetenv(key.c_str()); }

private:
    // An own copy of the name, so the destructor does not depend on the caller's pointer still
    // being valid.
    std::string key;
};
} // namespace

TEST(ExpressionEvaluator, EveryErrorCodeWithItsMessageAndToken)
{
    struct Case
    {
        const char* expression;
        int32_t code;
        const char* message;
        // Empty when the text ran out, as after "3+", and also for a division by zero or an empty
        // expression.
        const char* token;
    };
    // There is no row for kMaximumVariablesExceeded, because each row starts with a new evaluator;
    // the next test fills one first.
    const Case cases[] = {
        {"3 $ 4", 1, "Syntax error", "$"},
        {"3+", 1, "Syntax error", ""},
        {"*2", 1, "Syntax error", "*"},
        {"(1+2", 2, "Unbalanced parenthesis", ""},
        {"(1+2 3)", 2, "Unbalanced parenthesis", "3"},
        {"1/0", 3, "Division by zero", ""},
        {"1%0", 3, "Division by zero", ""},
        {"5/(2-2)", 3, "Division by zero", ""},
        {"foo", 4, "Unknown variable", "foo"},
        {"bar(1)", 6, "Unrecognised funtion", "bar"},
        {"hypot(3)", 7, "Wrong number of arguments to funtion", "hypot"},
        {"sin(1,2)", 7, "Wrong number of arguments to funtion", "sin"},
        {"max(1,2,3,4)", 7, "Wrong number of arguments to funtion", "max"},
        {"max(1,)", 8, "Missing an argument", ")"},
        {"max(,1)", 8, "Missing an argument", ","},
        {"sin()", 8, "Missing an argument", ")"},
        {"()", 8, "Missing an argument", ")"},
        {"", 9, "Empty expression", ""},
        {"  \t ", 9, "Empty expression", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expression);
        Evaluator evaluator;
        const Outcome o = Calc(evaluator, c.expression);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.value, 0.0) << "a failed evaluation gives 0";
        EXPECT_STREQ(Evaluator::ErrorMessage(c.code), c.message);
        EXPECT_STREQ(evaluator.ErrorToken(), c.token);
    }
    // Codes without a message give an empty string, not null; EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(Evaluator::ErrorMessage(0), "");
    EXPECT_STREQ(Evaluator::ErrorMessage(10), "");
    EXPECT_STREQ(Evaluator::ErrorMessage(-1), "");
}

TEST(ExpressionEvaluator, MaximumVariablesExceededByAnAssignmentWhenEverySlotIsTaken)
{
    Evaluator evaluator;
    // Fills the slots with v0, v1 and so on. The v7 used further down is one of them, so the test
    // needs kMaxVariables to be above 7.
    for (int i = 0; i < Evaluator::kMaxVariables; ++i)
    {
        ASSERT_TRUE(evaluator.SetVariable("v" + std::to_string(i), i));
    }
    // The same full table is reported in two ways: SetVariable returns false, while an assignment
    // in a formula gives an error code.
    EXPECT_FALSE(evaluator.SetVariable("one_more", 1.0));
    EXPECT_EQ(Calc(evaluator, "w = 3").code, Evaluator::kMaximumVariablesExceeded);
    // Replacing an existing name frees its slot first, so it still succeeds.
    EXPECT_EQ(Calc(evaluator, "v7 = 70").code, Evaluator::kNoError);
    EXPECT_EQ(Calc(evaluator, "v7").value, 70.0);
}

TEST(ExpressionEvaluator, ValuesOfOperatorsFunctionsAndPrecedence)
{
    struct Case
    {
        const char* expression;
        double value;
    };
    // Operators of equal rank group from the left: 10-4-3 is (10-4)-3 = 3 and 12/4/3 is (12/4)/3 =
    // 1. A power comes before a product, so 2*3^2 is 2*9 = 18. sgn has no zero result: sgn(0) is
    // 1.
    const Case cases[] = {
        {"1+2*3", 7.0},
        {"(1+2)*3", 9.0},
        {"10-4-3", 3.0},
        {"12/4/3", 1.0},
        {"7%3", 1.0},
        {"-7%3", -1.0}, // the remainder takes the left value's sign
        {"7%-3", 1.0},
        {"2^10", 1024.0},
        {"-2^2", 4.0}, // the sign binds tighter than ^
        {"2^-1", 0.5},
        {"2^3^2", 8.0}, // a second ^ ends the expression
        {"3 4", 3.0},   // text after a complete expression is not examined
        {"2*-3", -6.0},
        {"2*3^2", 18.0},
        {"+5", 5.0},
        {"1.2.3", 1.2},
        {".5", 0.5},
        {"PI", 3.141592653589793},
        {"e", 2.718281828459045},
        {"sgn(0)", 1.0},
        {"sgn(-0.1)", -1.0},
        {"min(2,2)", 2.0},
        {"min(3,2)", 2.0},
        {"max(3,2)", 3.0},
        {"hypot(3,4)", 5.0},
        {"abs(-2.5)", 2.5},
        {"floor(-1.5)", -2.0},
        {"ceil(-1.5)", -1.0},
        {"log10(1000)", 3.0},
        {"SQRT(16)", 4.0},
        {"sin(1", std::sin(1.0)}, // the closing token is not checked
        {"rad(180)", 3.141592653589793 * 0.005555555555555556 * 180.0},
        {"exp(1)", std::exp(1.0)},
        {"atan(1)*4", std::atan(1.0) * 4},
        {"tanh(0.5)+cosh(0.5)-sinh(0.5)", std::tanh(0.5) + std::cosh(0.5) - std::sinh(0.5)},
        {"asin(0.5)+acos(0.5)", std::asin(0.5) + std::acos(0.5)},
        {"log(e)", 1.0},
        {"tan(0.3)", std::tan(0.3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expression);
        Evaluator evaluator;
        const Outcome o = Calc(evaluator, c.expression);
        EXPECT_EQ(o.code, 0);
        // Allows 4 units in the last place, since rows such as atan(1)*4 are rounded at more than
        // one step.
        EXPECT_DOUBLE_EQ(o.value, c.value);
        EXPECT_EQ(o.assignment, 0);
    }
    Evaluator evaluator;
    // Near 180 one unit in the last place is about 2.8e-14, so 1e-12 allows about 35 of them, more
    // than the 4 of EXPECT_DOUBLE_EQ.
    EXPECT_NEAR(Calc(evaluator, "deg(pi)").value, 180.0, 1e-12);
}

TEST(ExpressionEvaluator, FormulaInXMatchesTheMathLibrary)
{
    Evaluator evaluator;
    // This is half of pi, so x/PI is 0.5 and the formula comes to 5 * sin(0.5).
    const double x = 1.5707963267948966;
    ASSERT_TRUE(evaluator.SetVariable("x", x));
    const Outcome o = Calc(evaluator, "5 * sin(x/PI)");
    EXPECT_EQ(o.code, 0);
    EXPECT_DOUBLE_EQ(o.value, 5.0 * std::sin(0.5));
}

TEST(ExpressionEvaluator, AssignmentsStoreClearAndShadow)
{
    Evaluator evaluator;
    Outcome o = Calc(evaluator, "x=3");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.value, 3.0);
    EXPECT_EQ(o.assignment, 1);
    // Names ignore case: X finds the variable stored as x.
    EXPECT_EQ(Calc(evaluator, "X * 2").value, 6.0);

    // "x=" alone removes the variable and counts as an assignment.
    o = Calc(evaluator, "x=");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.assignment, 1);
    EXPECT_EQ(o.value, 0.0);
    EXPECT_EQ(Calc(evaluator, "x").code, Evaluator::kUnknownVariable);

    // An assignment inside parentheses takes effect for the rest of the expression.
    o = Calc(evaluator, "(y=2)*y");
    // y is already 2 when the right factor is read, so the result is 2 * 2 = 4. The flag stays 0
    // because the whole expression is a product, not an assignment.
    EXPECT_EQ(o.value, 4.0);
    EXPECT_EQ(o.assignment, 0);

    // A variable named pi hides the constant.
    Calc(evaluator, "pi = 3");
    EXPECT_EQ(Calc(evaluator, "pi").value, 3.0);
    // The return value tells whether there was a variable to remove, so the second call gives
    // false. The constant was only hidden and shows again afterwards.
    EXPECT_TRUE(evaluator.ClearVariable("pi"));
    EXPECT_FALSE(evaluator.ClearVariable("pi"));
    EXPECT_DOUBLE_EQ(Calc(evaluator, "pi").value, 3.141592653589793);
}

TEST(ExpressionEvaluator, AFailedStepLeavesTheVariablesAsTheyWere)
{
    Evaluator evaluator;
    Calc(evaluator, "a=1");
    // The old value may be replaced only once the right side has been worked out; clearing a first
    // would lose the 1 when the division fails.
    EXPECT_EQ(Calc(evaluator, "a = 1/0").code, Evaluator::kDivisionByZero);
    EXPECT_EQ(Calc(evaluator, "a").value, 1.0);
    // An assignment completed inside the expression before the failure stays.
    EXPECT_EQ(Calc(evaluator, "(b=5) + nope").code, Evaluator::kUnknownVariable);
    EXPECT_EQ(Calc(evaluator, "b").value, 5.0);
}

TEST(ExpressionEvaluator, NamesAreCutToFifteenCharacters)
{
    Evaluator evaluator;
    ASSERT_TRUE(evaluator.SetVariable("abcdefghijklmnopq", 4.0)); // 17 characters
    EXPECT_EQ(Calc(evaluator, "abcdefghijklmno").value, 4.0);
    // The name is cut here as well, after the o, so it means the same variable and gives 4 + 1 =
    // 5. Names that differ only after the fifteenth character cannot be told apart.
    EXPECT_EQ(Calc(evaluator, "abcdefghijklmnoXYZ + 1").value, 5.0);
}

TEST(ExpressionEvaluator, OverlongInputIsRefusedWithoutOverrun)
{
    struct Case
    {
        std::string expression;
        int32_t code;
    };
    // Three limits meet here: 299 characters for the expression, 31 for a token and 64 levels of
    // nesting. The 299 ones fit the first limit but break the second. 300 blanks give a syntax
    // error and not the empty-expression code that a few blanks give, so the length rule wins over
    // the blank one.
    const Case cases[] = {
        {std::string(299, '1'), Evaluator::kSyntaxError},        // a 299-digit number token
        {"1+" + std::string(297, ' '), Evaluator::kSyntaxError}, // 299 characters, nothing after +
        {std::string(300, ' '), Evaluator::kSyntaxError},        // 300 characters
        {"1" + std::string(5000, '+'), Evaluator::kSyntaxError}, // far too long
        {std::string(31, 'a'), Evaluator::kUnknownVariable},     // longest token
        {std::string(32, 'a'), Evaluator::kSyntaxError},         // one past it
        {std::string(32, '7'), Evaluator::kSyntaxError},         // a number past it
        {std::string(64, '(') + "1" + std::string(64, ')'), 0},  // deepest nesting
        {std::string(65, '(') + "1" + std::string(65, ')'), Evaluator::kSyntaxError},
        {std::string(140, '(') + std::string(140, ')'), Evaluator::kSyntaxError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expression.size());
        Evaluator evaluator;
        EXPECT_EQ(Calc(evaluator, c.expression).code, c.code);
    }
    // A function call is one level of nesting too.
    Evaluator evaluator;
    // 63 parentheses and the call make 64 levels, the deepest allowed; one more parenthesis makes
    // 65 and is refused.
    const Outcome inside = Calc(evaluator, std::string(63, '(') + "abs(-1)" + std::string(63, ')'));
    EXPECT_EQ(inside.code, 0);
    EXPECT_EQ(inside.value, 1.0);
    EXPECT_EQ(Calc(evaluator, std::string(64, '(') + "abs(-1)" + std::string(64, ')')).code,
              Evaluator::kSyntaxError);
    // Both texts have 299 characters, the longest length accepted. The + in the last place must
    // still be read, and it fails for lack of a right operand; blanks in the same place do no
    // harm.
    EXPECT_EQ(Calc(evaluator, "1" + std::string(297, ' ') + "+").code, Evaluator::kSyntaxError);
    EXPECT_EQ(Calc(evaluator, "12" + std::string(297, ' ')).value, 12.0);
}

TEST(ExpressionEvaluator, EnvironmentVariablesOnlyWithTheSystemPrefix)
{
    ScopedEnvironment upper("KORVANE_GAIN", "2.5");
    // Reading skips the leading blanks and stops at the text after the number, which gives -4.
    ScopedEnvironment lower("korvane_lower", "  -4 volts");
    ScopedEnvironment word("KORVANE_WORD", "loud");
    // This variable and path both exist and hold numbers, so their unknown-variable results come
    // from the missing prefix and not from a missing variable.
    ScopedEnvironment foreign("H8_EVAL_FOREIGN", "7");
    ScopedEnvironment path("path", "12");

    struct Case
    {
        const char* expression;
        int32_t code;
        double value;
    };
    const Case cases[] = {
        {"_korvane_gain * 2", 0, 5.0}, // lower-cased formula, upper-case variable
        {"_KORVANE_LOWER", 0, -4.0},   // the lower-case variable exists as written
        {"_korvane_word", 0, 0.0},     // text that is no number reads as 0
        {"_korvane_none", Evaluator::kUnknownVariable, 0.0},
        {"_h8_eval_foreign", Evaluator::kUnknownVariable, 0.0}, // no prefix: never read
        {"_path", Evaluator::kUnknownVariable, 0.0},
        {"_korvane", Evaluator::kUnknownVariable, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expression);
        Evaluator evaluator;
        const Outcome o = Calc(evaluator, c.expression);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.value, c.value);
    }

    Evaluator evaluator;
    double value = 0.0;
    EXPECT_TRUE(evaluator.GetValue("_KORVANE_GAIN", value));
    EXPECT_EQ(value, 2.5);
    EXPECT_FALSE(evaluator.GetValue("_H8_EVAL_FOREIGN", value));
    // A variable named like an environment name is not what "_" reads.
    ASSERT_TRUE(evaluator.SetVariable("_korvane_none", 1.0));
    EXPECT_FALSE(evaluator.GetValue("_korvane_none", value));
}

TEST(ExpressionEvaluator, NonNumbersAreResultsNotErrors)
{
    Evaluator evaluator;
    Outcome o = Calc(evaluator, "sqrt(-1)");
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(std::isnan(o.value));
    o = Calc(evaluator, "log(0)");
    EXPECT_EQ(o.code, 0);
    // The logarithm of 0 is minus infinity; isinf accepts either sign.
    EXPECT_TRUE(std::isinf(o.value));
    // A NaN compares false with every number, so it ends up with the negatives. A sgn that tested
    // for value < 0 would pass the other sgn cases but give 1 here.
    EXPECT_EQ(Calc(evaluator, "sgn(sqrt(-1))").value, -1.0);
}
