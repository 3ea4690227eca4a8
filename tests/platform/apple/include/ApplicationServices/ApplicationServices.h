// Stand-in for the part of Quartz Event Services (CoreGraphics) that the program uses, declared as
// Apple's SDK declares it, so that the Apple-only sources are compiled on every build machine.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

extern "C" {

typedef double CGFloat;
// Two doubles held by value, so a point is copied and needs no release.
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
typedef struct CGPoint CGPoint;
inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }

// A virtual key code names a key position, not a character.
typedef uint16_t CGKeyCode;
// These structs are only declared, so code can pass the pointers along but not look inside.
// References from the Create functions belong to the caller, who releases them with CFRelease.
typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;

typedef uint64_t CGEventFlags;
// Single bits, to be combined with OR: Shift and Command give 0x00120000. The fixed 64-bit type
// lets the result pass as CGEventFlags.
enum : CGEventFlags {
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
};

enum CGEventType : uint32_t {
  kCGEventNull = 0,
  kCGEventLeftMouseDown = 1,
  kCGEventLeftMouseUp = 2,
  kCGEventMouseMoved = 5,
};
enum CGMouseButton : uint32_t { kCGMouseButtonLeft = 0, kCGMouseButtonRight = 1 };
enum CGEventTapLocation : uint32_t { kCGHIDEventTap = 0, kCGSessionEventTap = 1 };
// The click state tells a double click from two single ones: its second click carries 2.
enum CGEventField : uint32_t { kCGMouseEventNumber = 0, kCGMouseEventClickState = 1 };
// All 32 bits set, 0xFFFFFFFF; the enum's fixed underlying type makes this cast valid.
#define kCGAnyInputEventType ((CGEventType)(~0))
enum CGEventSourceStateID : int32_t {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
};
enum CGScrollEventUnit : uint32_t { kCGScrollEventUnitPixel = 0, kCGScrollEventUnitLine = 1 };

CGEventRef CGEventCreate(CGEventSourceRef source);
CGPoint CGEventGetLocation(CGEventRef event);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
// wheelCount tells how many wheel values follow, the first being wheel1.
CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source, CGScrollEventUnit units,
                                         uint32_t wheelCount, int32_t wheel1, ...);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
CFTimeInterval CGEventSourceSecondsSinceLastEventType(CGEventSourceStateID stateID,
                                                      CGEventType eventType);

}  // extern "C"
