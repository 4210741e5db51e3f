#pragma once
// The ASCOM focuser and rotator interfaces as abstract classes, members in
// their slot order (the interfaces' IUnknown and IDispatch slots come first
// on the platform; here lifetime is a shared_ptr and late binding is the
// Alpaca endpoint table). Every member returns an HRESULT; properties pass
// their value through an out parameter that is written also on failure where
// the member says so. On failure the calling thread's ErrorInfo is set.
//
// No virtual destructor and no overloads, so the slot numbers stay fixed;
// objects are destroyed through their concrete type.

#include "Automation.h"

#include <cstdint>

namespace qz::ascom {

class IFocuser {
public:
    virtual HRESULT get_Absolute(WordBool* value) = 0;          // 1
    virtual HRESULT get_IsMoving(WordBool* value) = 0;          // 2
    virtual HRESULT get_Link(WordBool* value) = 0;              // 3
    virtual HRESULT set_Link(WordBool value) = 0;               // 4
    virtual HRESULT get_MaxIncrement(std::int32_t* value) = 0;  // 5
    virtual HRESULT get_MaxStep(std::int32_t* value) = 0;       // 6
    virtual HRESULT get_Position(std::int32_t* value) = 0;      // 7
    virtual HRESULT get_StepSize(double* value) = 0;            // 8
    virtual HRESULT get_TempComp(WordBool* value) = 0;          // 9
    virtual HRESULT set_TempComp(WordBool value) = 0;           // 10
    virtual HRESULT get_TempCompAvailable(WordBool* value) = 0; // 11
    virtual HRESULT get_Temperature(double* value) = 0;         // 12
    virtual HRESULT Halt() = 0;                                 // 13
    virtual HRESULT SetupDialog() = 0;                          // 14
    virtual HRESULT Move(std::int32_t position) = 0;            // 15

protected:
    ~IFocuser() = default;
};

class IRotator {
public:
    virtual HRESULT get_CanReverse(WordBool* value) = 0;  // 1
    virtual HRESULT get_Connected(WordBool* value) = 0;   // 2
    virtual HRESULT set_Connected(WordBool value) = 0;    // 3
    virtual HRESULT get_IsMoving(WordBool* value) = 0;    // 4
    virtual HRESULT get_Position(float* value) = 0;       // 5
    virtual HRESULT get_Reverse(WordBool* value) = 0;     // 6
    virtual HRESULT set_Reverse(WordBool value) = 0;      // 7
    virtual HRESULT get_StepSize(float* value) = 0;       // 8
    virtual HRESULT get_TargetPosition(float* value) = 0; // 9
    virtual HRESULT Halt() = 0;                           // 10
    virtual HRESULT Move(float offset) = 0;               // 11
    virtual HRESULT MoveAbsolute(float angle) = 0;        // 12
    virtual HRESULT SetupDialog() = 0;                    // 13

protected:
    ~IRotator() = default;
};

} // namespace qz::ascom
