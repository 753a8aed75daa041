// The routines compiled steps run. Each reads its operands from the step's argument buffers
// and writes its value through the step's Result handle.
//
// They are exported so that a compiled program can be inspected: a step's Evaluator is one of
// these (or an arithmetic or numeric comparison routine from the two look-up functions).
#pragma once

#include <string_view>

#include "expr/expr_node.h"

namespace xdbf::expr {

// --- Value routines: constants and variables ---
void FuncFloatCopy(TExprNode& node);
void FuncBooleanCopy(TExprNode& node);
void FuncStrConstAppend(TExprNode& node);
void FuncStrVarAppend(TExprNode& node);
void FuncDateTimeCopy(TExprNode& node);
void FuncIntegerCopy(TExprNode& node);
void FuncLargeIntCopy(TExprNode& node);

// --- Functions ---
void FuncStrFloat(TExprNode& node);     // STR(F [,I [,I]])
void FuncStrInteger(TExprNode& node);   // STR(I [,I [,I]])
void FuncStrLargeInt(TExprNode& node);  // STR(L [,I [,I]])
void FuncDateToStr(TExprNode& node);    // DTOS(D)
void FuncSubString(TExprNode& node);    // SUBSTR(S, I, I)
void FuncUppercase(TExprNode& node);
void FuncLowercase(TExprNode& node);

// --- Logic ---
void FuncNot(TExprNode& node);
void FuncAnd(TExprNode& node);
void FuncOr(TExprNode& node);

// --- Text comparisons: case-insensitive (I), case-sensitive, and pattern equality (P) ---
void FuncStrI_EQ(TExprNode& node);
void FuncStrI_NEQ(TExprNode& node);
void FuncStrI_LT(TExprNode& node);
void FuncStrI_GT(TExprNode& node);
void FuncStrI_LTE(TExprNode& node);
void FuncStrI_GTE(TExprNode& node);
void FuncStrIP_EQ(TExprNode& node);
void FuncStr_EQ(TExprNode& node);
void FuncStr_NEQ(TExprNode& node);
void FuncStr_LT(TExprNode& node);
void FuncStr_GT(TExprNode& node);
void FuncStr_LTE(TExprNode& node);
void FuncStr_GTE(TExprNode& node);
void FuncStrP_EQ(TExprNode& node);

// The routine of an arithmetic operator ("+", "-", "*", "/") or a numeric comparison ("=",
// "<", ">", "<=", ">=", "<>") for a two-letter signature of 'F', 'I' and 'L' ("FI", "LL",
// ...); nullptr for anything else.
TExprFunc ArithmeticFunc(std::string_view op, std::string_view signature);
TExprFunc NumericCompareFunc(std::string_view op, std::string_view signature);

}  // namespace xdbf::expr
