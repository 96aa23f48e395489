// The error catalogue's codes by name: every operation that can fail returns one of these (0 is
// success), and TexteErreur shows its text, string 30000 + code of the string table. Each code is
// named here once, grouped as the catalogue groups them; a code enters this list when the program
// first returns it, and tests/shell checks that each positive one has a text (except the few
// grouped as having none).
//
// Not here: the TLX format's own results (1, 2, 3 and 328, in tlx/format.h), because that library
// depends on the standard library alone and KVX1COM shares it; and KVX1COM's result codes, which
// belong to that library's interface. Header only, so any library above platform may use it.
#pragma once

namespace kovrane::err {

// Failures of the line to the controller: no catalogue entry, shown with the generic
// communication message. -1 is not a failure to show: the operator cancelled, or the program is
// quitting.
inline constexpr int kCancelled = -1;
inline constexpr int kNoReply = -255;        // nothing (or an incomplete refusal) within the gap
inline constexpr int kUnexpectedReply = -258;  // a reply starting with neither ACK nor NAK
// A wait that ran out once begun: a positive reply that stopped before its end, or an input
// polled that never took its wanted state.
inline constexpr int kTimedOut = -299;

// Without a text of their own: shown in the generic form "Error N%i.", as the operator has always
// seen them, so tests/shell checks that they stay without one.
inline constexpr int kIdentAnsweredAck = 391;  // the identification request answered with ACK
inline constexpr int kWrongByte = 748;         // a byte read was not the one expected or echoed

// 1 to 9: machining-file and internal errors.
inline constexpr int kMachiningFile = 2;  // a value the machining file cannot hold
inline constexpr int kToolZero = 6;       // tool 0 is forbidden
inline constexpr int kNoExitSpeed = 7;    // the exit speed of the last segment cannot be set
inline constexpr int kBothRotaryAxes = 8;  // A and C cannot turn together
inline constexpr int kInternal = 9;

// 100 to 150: controller parameters, inputs and outputs, handwheel and tool changer.
inline constexpr int kOriginSensorNotReleased = 112;
inline constexpr int kSpindleStillTurning = 115;  // frequency not null after the maximum delay
inline constexpr int kChangerCoverNotClosed = 116;
inline constexpr int kToolNotDetected = 117;  // no tool detected in the spindle
inline constexpr int kPistonNotRetracted = 135;
inline constexpr int kOriginSensorsMoved = 143;  // sensors away from where expected: no homing
inline constexpr int kRotationWithoutLine = 145;  // the fourth axis turning on an arc
inline constexpr int kNullLength = 146;  // a move without length where a direction counts
inline constexpr int kNullSpeed = 148;   // a speed limit of 0 or less
inline constexpr int kDwellWithoutFeed = 150;    // a G4 without its F

// 200 to 299: machining, files and the dialogue with the controller.
inline constexpr int kNonIndexedButton = 200;  // "Unknown command": a button no table knows
inline constexpr int kImpossibleCentre = 207;  // an arc's point on its centre
inline constexpr int kNoMemory = 208;
inline constexpr int kFileCannotOpen = 217;
inline constexpr int kFileCannotOpenOrCreate = 221;
inline constexpr int kFileRead = 222;
inline constexpr int kFileWrite = 223;
inline constexpr int kSettingsBusy = 227;  // another program kept the settings locked too long
inline constexpr int kFileTooLarge = 228;  // or one of its lines too long
inline constexpr int kFileNotFound = 236;
inline constexpr int kArcWithoutCentre = 247;  // neither R nor both I and J
inline constexpr int kCommentNotEnded = 252;
inline constexpr int kMotionTooLong = 253;  // interrupted
inline constexpr int kChecksum = 262;       // of a machine-parameter block
inline constexpr int kControllerNotInitialised = 263;  // reset since the program initialised it
inline constexpr int kBufferFull = 265;                // the controller's frame buffer
inline constexpr int kControllerChecksum = 269;        // the controller saw a bad checksum
inline constexpr int kControllerTimeOut = 270;         // while executing an order
inline constexpr int kUnknownOrder = 272;              // as the controller calls what it was sent
inline constexpr int kControllerUnknownError = 273;
inline constexpr int kBadParameter = 278;  // a parameter this command does not take
inline constexpr int kReceptionTimeOut = 283;
inline constexpr int kControllerFault = 285;  // presented from the controller's fault word
inline constexpr int kArcPositionUnknown = 287;
inline constexpr int kTravelXBelowMin = 289;  // 289 to 294: the machining exceeds a travel limit
inline constexpr int kTravelXAboveMax = 290;
inline constexpr int kTravelYBelowMin = 291;
inline constexpr int kTravelYAboveMax = 292;
inline constexpr int kTravelZBelowMin = 293;
inline constexpr int kTravelZAboveMax = 294;
inline constexpr int kPcChecksum = 299;  // the program saw a bad checksum from the controller

// 300 to 335: the serial port and files.
inline constexpr int kNoPortToClose = 300;
inline constexpr int kPortWrite = 301;
inline constexpr int kIsoLineTooLong = 302;
inline constexpr int kPortState = 303;  // reading the port's state failed
inline constexpr int kPortClose = 305;
inline constexpr int kPortOpen = 306;
inline constexpr int kPortStart = 308;
inline constexpr int kPortConfigure = 312;
inline constexpr int kNoAnswerInTime = 315;  // power, port or machine type to check
inline constexpr int kMessageNotEnded = 317;  // 100 bytes received without the message's end
inline constexpr int kPortRead = 318;
inline constexpr int kFileOpenNamed = 320;  // its text names the file
inline constexpr int kToolSensorNotRegistered = 323;
inline constexpr int kTravelABelowMin = 324;  // 324 to 327: a move outside the rotary travels
inline constexpr int kTravelAAboveMax = 325;
inline constexpr int kTravelCBelowMin = 326;
inline constexpr int kTravelCAboveMax = 327;

// 343 to 399: internal, door-watch, tool, restriction-zone and ISO conversion errors.
inline constexpr int kDoorPollTimedOut = 353;  // no door reading within 1500 ms of the request
inline constexpr int kDoorTimerStart = 354;
inline constexpr int kDoorThreadStart = 357;
inline constexpr int kTooManyTools = 363;  // more tools in the file than the tool table holds
inline constexpr int kOptimiserPointSeries = 364;  // commands the optimiser refuses: 11, 12, 16
inline constexpr int kOptimiserCommand12 = 365;
inline constexpr int kOptimiserDataBlock = 366;
inline constexpr int kToolSensorAlreadyActive = 368;  // before the measure
inline constexpr int kConditionsNotMet = 369;  // the homing check refused
inline constexpr int kParameterVersion = 370;  // the controller's parameter version: unsupported
inline constexpr int kZoneEntryOnTravel = 375;  // 375 to 381: a move and a restriction zone
inline constexpr int kZoneStoppedAtEntry = 376;  // the end point is inside the zone
inline constexpr int kZoneEndNearFixedSide = 377;
inline constexpr int kZoneStartInside = 378;
inline constexpr int kZoneEndInside = 379;
inline constexpr int kZoneExitOnTravel = 380;
inline constexpr int kZoneNumber = 381;
inline constexpr int kAreaOverlapsZone1 = 382;  // 382 to 385: zone 1 to 4 in the machining area
inline constexpr int kAreaOverlapsZone2 = 383;
inline constexpr int kAreaOverlapsZone3 = 384;
inline constexpr int kAreaOverlapsZone4 = 385;
inline constexpr int kUnexpectedBracket = 386;  // 386 to 392: ISO conversion
inline constexpr int kTooManyDigits = 387;
inline constexpr int kNoDigits = 388;
inline constexpr int kConversionRefused = 389;  // refused or failed
inline constexpr int kRelativeWithoutStart = 390;
inline constexpr int kNoParameters = 392;  // nothing after the G command
inline constexpr int kRotationTooLarge = 393;  // more than 1 radian of a rotary axis in a segment
inline constexpr int kRadiusTooSmall = 394;    // of the fourth axis
inline constexpr int kChangerDoorNotOpen = 395;  // to measure the tool
inline constexpr int kNoMemoryForNode = 397;  // the optimiser's chain

// 400 to 410: parameter text files and auxiliary functions.
inline constexpr int kStartPointUnknown = 410;  // X, Y and Z not given where a start needs them

// 600 to 609: run-time states.
inline constexpr int kNotFinished = 600;  // the process has not ended
inline constexpr int kArcInFile = 605;    // arcs must have become line moves first
inline constexpr int kRapidInNonStop = 606;
inline constexpr int kPointSeriesInFile = 607;
inline constexpr int kToolMeasureFailed = 609;

// 700 to 752: parameter validation. Per-axis codes run X, Y, Z, A, C from the one named (+ axis
// index; the rotary-only ones + axis index - 3).
inline constexpr int kParameterOutOfRange = 704;
inline constexpr int kNoToolInSpindle = 706;  // machining cannot start
inline constexpr int kHandwheelSlowResolution1 = 707;
inline constexpr int kHandwheelSlowResolution2 = 708;
inline constexpr int kDeltaHzX = 709;
inline constexpr int kInversionFaultX = 719;
inline constexpr int kPulsesPerMmX = 724;
inline constexpr int kPulsesPerRadianA = 727;
inline constexpr int kMmPerPulseX = 729;
inline constexpr int kRadiansPerPulseA = 732;
inline constexpr int kMinimumSpeed = 741;
inline constexpr int kBallBearingDistance = 742;
inline constexpr int kInternalFrequency = 743;
inline constexpr int kSpeedATooFast = 744;
inline constexpr int kSpeedCTooFast = 745;
inline constexpr int kMaxSpeedANull = 746;
// Shared on purpose: also the serial layer's second confirmation byte that differed.
inline constexpr int kMaxSpeedCNull = 747;
inline constexpr int kFpgaNotInitialised = 750;  // the controller's FPGA error number 9
inline constexpr int kArcLeft = 751;  // a move not turned into lines before writing
inline constexpr int kManualChangeRefused = 752;  // the automatic tool changer is active

// 800 and up: memory and the controllers.
inline constexpr int kNoMemoryToRead = 804;  // not enough memory to read the file

// 900 to 937: a bad answer of the controller to an immediate command (900, the pause command's,
// reads as the auxiliary controller's error).
inline constexpr int kBadAnswerPause = 900;
inline constexpr int kBadAnswerAbort = 901;
inline constexpr int kBadAnswerStop = 902;
inline constexpr int kBadAnswerEnd = 903;
inline constexpr int kBadAnswerHandwheel = 904;
inline constexpr int kBadAnswerRunInfo = 905;
inline constexpr int kBadAnswerReadMode = 906;
inline constexpr int kBadAnswerInit = 907;
inline constexpr int kBadAnswerReadParameters = 908;
inline constexpr int kBadAnswerReadPosition = 909;
inline constexpr int kBadAnswerStart = 910;
inline constexpr int kBadAnswerProbe = 911;
inline constexpr int kBadAnswerReadWord = 912;
inline constexpr int kBadAnswerReadFpgaError = 913;
inline constexpr int kBadAnswerReadAnalog = 914;
inline constexpr int kBadAnswerWriteWord = 915;
inline constexpr int kBadAnswerReadInputs = 916;
inline constexpr int kBadAnswerWriteOutputs = 917;
inline constexpr int kBadAnswerSpindleSpeed = 919;
inline constexpr int kBadAnswerDriverTest = 920;
inline constexpr int kBadAnswerReadTrace = 921;
inline constexpr int kBadAnswerParameterVersion = 922;
inline constexpr int kBadAnswerReadEncoders = 923;
inline constexpr int kBadAnswerHoming = 924;
inline constexpr int kBadAnswerSpindle = 925;
inline constexpr int kBadAnswerFeedOverride = 926;
inline constexpr int kBadAnswerWorkOrigins = 927;
inline constexpr int kBadAnswerResumePoint = 928;
inline constexpr int kBadAnswerCycleStart = 929;
inline constexpr int kBadAnswerCycleStop = 930;
inline constexpr int kBadAnswerLoadFpga = 931;
inline constexpr int kBadAnswerLoadDsp = 932;
inline constexpr int kBadAnswerLoadParameters = 933;
inline constexpr int kBadAnswerReadIdent = 934;
inline constexpr int kBadAnswerReadDoor = 935;
inline constexpr int kBadAnswerHomingNeeded = 936;
inline constexpr int kBadAnswerZones = 937;

}  // namespace kovrane::err
