// Every setting of the program, declared once with its section, name, kind and default: the
// one table the whole program reads and writes its preferences through. Nothing is cached: each
// read goes to the store, so a value written by one window is seen at once by the others (a
// read of an unchanged store costs one stat(); loops over many elements read what they need
// once, before the loop).
//
// Integers are stored as dwords and texts as strings; reals are texts written with "%f" and read
// back with the decimal text reader. Reading an absent value gives its default and writes
// nothing. A few defaults are not constants (the Z origin's default is the machine's Z
// reference, known only from the machine parameters): those settings have no default here and
// are read with the caller's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovrane::config {

enum class SettingKind { kInt, kText, kReal };

struct Setting {
  std::string_view section;  // under the application's profile, or a whole key (outside)
  std::string_view name;     // "%i" in a name makes a family read with an index
  SettingKind kind;
  std::string_view fallback;  // the default, as text
  bool caller_default = false;
  bool outside_profile = false;
};

// The registry key of the application's profile and of a section in it.
std::string ProfileKey();
std::string SectionKey(const Setting& setting);
// The value's name, with the family index put in.
std::string ValueName(const Setting& setting, int index = 0);

// Reads with the table's default. A setting without one reads as 0 or empty (use the Or forms).
int ReadInt(const Setting& setting, int index = 0);
std::string ReadText(const Setting& setting, int index = 0);
double ReadReal(const Setting& setting, int index = 0);
// Reads with the caller's default; a real's default goes through its "%f" text, as if stored.
int ReadIntOr(const Setting& setting, int fallback, int index = 0);
std::string ReadTextOr(const Setting& setting, const std::string& fallback, int index = 0);
double ReadRealOr(const Setting& setting, double fallback, int index = 0);

// Writes; returns 0 or the store's error (221, 223, 227, 228).
int WriteInt(const Setting& setting, int value, int index = 0);
int WriteText(const Setting& setting, const std::string& value, int index = 0);
int WriteReal(const Setting& setting, double value, int index = 0);

// The decimal text reader: optional blanks and sign, digits with "." or "," as separator; it
// stops at the first character that does not fit; no digits (an empty text) gives 0.
double ParseDecimalText(std::string_view text);
// The fourth-axis calibration's reader (its settings and edit fields): digits, the first "." or
// "," starting the fraction; a "-" anywhere makes the value negative and every other character
// is passed over; no digits gives 0.
double ParseCalibrationText(std::string_view text);
// "%f" with "." whatever the locale.
std::string FormatReal(double value);

// The table.
namespace settings {

inline constexpr std::string_view kSettings = "Settings";
inline constexpr std::string_view kPreference = "PreferenceKVX3";
inline constexpr std::string_view kBroche = "PreferenceKVX3\\Broche";
inline constexpr std::string_view kCapteur = "PreferenceKVX3\\Capteur";
inline constexpr std::string_view kChangeurOutil = "PreferenceKVX3\\ChangeurOutil";
inline constexpr std::string_view kCom = "PreferenceKVX3\\Com";
inline constexpr std::string_view kConfigUsiPiece = "PreferenceKVX3\\ConfigUsiPiece";
inline constexpr std::string_view kConversionIsoPcp = "PreferenceKVX3\\ConversionIsoPcp";
inline constexpr std::string_view kCorrection4emeAxe = "PreferenceKVX3\\Correction4emeAxe";
inline constexpr std::string_view kMachine = "PreferenceKVX3\\Machine";
inline constexpr std::string_view kMachiningLength = "PreferenceKVX3\\MachiningLength";
inline constexpr std::string_view kModeUsinage = "PreferenceKVX3\\ModeUsinage";
inline constexpr std::string_view kOptimiser = "PreferenceKVX3\\Optimiser";
inline constexpr std::string_view kOutilSimul = "PreferenceKVX3\\OutilSimul";
inline constexpr std::string_view kParamKVX1 = "PreferenceKVX3\\ParamKVX1";
inline constexpr std::string_view kParamKVX3 = "PreferenceKVX3\\ParamKVX3";
inline constexpr std::string_view kTlxTexte = "PreferenceKVX3\\TlxTexte";
inline constexpr std::string_view kSimulation = "PreferenceKVX3\\Simulation";
inline constexpr std::string_view kToolsStockKey =
    "HKEY_CURRENT_USER\\Software\\Marvolt\\Pellarin\\Tessar\\Outils et materiaux";

using K = SettingKind;

// Settings
inline constexpr Setting kModeMetrique{kSettings, "ModeMetrique", K::kInt, "1"};
inline constexpr Setting kCorrectionDentale{kSettings, "CorrectionDentale", K::kInt, "0"};
inline constexpr Setting kCorrectionRectitude{kSettings, "CorrectionRectitude", K::kInt, "0"};
inline constexpr Setting kCorrectionDentaleDebug{kSettings, "CorrectionDentaleDebug", K::kInt, "0"};
inline constexpr Setting kRegconfAjoute{kSettings, "RegconfAjoute", K::kInt, "0"};
// PreferenceKVX3 and its sections
inline constexpr Setting kLastMachiningFilePath{kPreference, "LastMachiningFilePath", K::kText, ""};
inline constexpr Setting kVitesseParDefaut{kBroche, "VitesseParDefaut", K::kInt, "2000"};
inline constexpr Setting kMesAuto{kCapteur, "MesAuto", K::kInt, "0"};
inline constexpr Setting kActif{kChangeurOutil, "Actif", K::kInt, "0"};
inline constexpr Setting kOutilBroche{kChangeurOutil, "OutilBroche", K::kInt, "0"};
inline constexpr Setting kOutilPresent{kChangeurOutil, "Outil%i_Present", K::kInt, "0"};  // 1-20
inline constexpr Setting kControlerChangeurActifPourUsinage{
    kChangeurOutil, "ControlerChangeurActifPourUsinage", K::kInt, "1"};
inline constexpr Setting kPlateauRotatifDansZoneDeRestriction1{
    kChangeurOutil, "PlateauRotatifDansZoneDeRestriction1", K::kInt, "", true};
inline constexpr Setting kJaugeSecurite{kChangeurOutil, "JaugeSecurite", K::kInt, "0"};
inline constexpr Setting kPortCom{kCom, "PortCom", K::kInt, "0"};
inline constexpr Setting kAutoBaudRate{kCom, "AutoBaudRate", K::kInt, "38400"};
// The device of serial port %i (1 to 9); its default, /dev/ttyS<i-1>, is the link's.
inline constexpr Setting kComDevice{kCom, "Device%i", K::kText, "", true};
inline constexpr Setting kPOPsurPM{kConfigUsiPiece, "POPsurPM", K::kInt, "1"};
inline constexpr Setting kPourcentageFacteurEchelle{kConversionIsoPcp, "PourcentageFacteurEchelle",
                                                    K::kInt, "100"};
inline constexpr Setting kEtatActif{kCorrection4emeAxe, "EtatActif", K::kInt, "0"};
inline constexpr Setting kXEntrePiece{kCorrection4emeAxe, "XEntrePiece", K::kText, ""};
inline constexpr Setting kXPOPOrigine{kCorrection4emeAxe, "XPOPOrigine", K::kText, ""};
inline constexpr Setting kXOriginePiece{kCorrection4emeAxe, "XOriginePiece", K::kText, ""};
inline constexpr Setting kDiametreOutilCalibration{kCorrection4emeAxe, "DiametreOutilCalibration",
                                                   K::kText, "3"};
inline constexpr Setting kDimAPiece{kCorrection4emeAxe, "DimAPiece%i", K::kText, "16"};  // 1-4
inline constexpr Setting kDimBPiece{kCorrection4emeAxe, "DimBPiece%i", K::kText, ""};    // 1-4
inline constexpr Setting kDimCPiece{kCorrection4emeAxe, "DimCPiece%i", K::kText, ""};    // 1-4
inline constexpr Setting kVerifMod{kMachine, "VerifMod", K::kInt, "0"};
inline constexpr Setting kMachiningLengthShown{kMachiningLength, "MachiningLength", K::kInt, "0"};
inline constexpr Setting kStartStopActif{kModeUsinage, "StartStopActif", K::kInt, "0"};
inline constexpr Setting kParkingStartStop{kModeUsinage, "ParkingStartStop", K::kInt, "1"};
inline constexpr Setting kBridageActif{kModeUsinage, "BridageActif", K::kInt, "0"};
inline constexpr Setting kEntreeBridageActif{kModeUsinage, "EntreeBridageActif", K::kInt, "0"};
inline constexpr Setting kEntreeDebridageActif{kModeUsinage, "EntreeDebridageActif", K::kInt, "0"};
inline constexpr Setting kSortieBridageActif{kModeUsinage, "SortieBridageActif", K::kInt, "0"};
inline constexpr Setting kSortieDebridageActif{kModeUsinage, "SortieDebridageActif", K::kInt, "0"};
inline constexpr Setting kEntreeBridage{kModeUsinage, "EntreeBridage", K::kInt, "0"};
inline constexpr Setting kEntreeDebridage{kModeUsinage, "EntreeDebridage", K::kInt, "0"};
inline constexpr Setting kSortieBridage{kModeUsinage, "SortieBridage", K::kInt, "0"};
inline constexpr Setting kSortieDebridage{kModeUsinage, "SortieDebridage", K::kInt, "0"};
inline constexpr Setting kIgnorerChgmOutil{kModeUsinage, "IgnorerChgmOutil", K::kInt, "0"};
inline constexpr Setting kRepeterUsinage{kModeUsinage, "RepeterUsinage", K::kInt, "0"};
inline constexpr Setting kNbRepetition{kModeUsinage, "NbRepetition", K::kInt, "0"};
inline constexpr Setting kDuplicationActif{kModeUsinage, "DuplicationActif", K::kInt, "0"};
inline constexpr Setting kDuplicationX{kModeUsinage, "DuplicationX", K::kInt, "0"};
inline constexpr Setting kDuplicationY{kModeUsinage, "DuplicationY", K::kInt, "0"};
inline constexpr Setting kNbDuplicationX{kModeUsinage, "NbDuplicationX", K::kInt, "0"};
inline constexpr Setting kNbDuplicationY{kModeUsinage, "NbDuplicationY", K::kInt, "0"};
inline constexpr Setting kXoffsetMm{kModeUsinage, "XoffsetMm", K::kText, ""};
inline constexpr Setting kYoffsetMm{kModeUsinage, "YoffsetMm", K::kText, ""};
inline constexpr Setting kOptimiserActif{kOptimiser, "Optimiser", K::kInt, "1"};
inline constexpr Setting kRetraitEnCentieme{kOptimiser, "RetraitEnCentieme", K::kInt, "0"};
inline constexpr Setting kDemander{kOutilSimul, "Demander", K::kInt, "0"};
// Workpiece origins of X, Y, Z, A, C (index 0 to 4). Axis 2's default is the machine's Z
// reference in mm: read it with ReadRealOr.
inline constexpr Setting kOriginePieceAxe{kParamKVX1, "OriginePieceAxe%i", K::kReal, "0"};
inline constexpr Setting kEpaisCorrect{kParamKVX1, "Epais_Correct", K::kReal, "0"};
inline constexpr Setting kRapportReduction4emeAxe{kParamKVX1, "RapportReduction4emeAxe", K::kReal,
                                                  "1.0"};
inline constexpr Setting kDemarrAutoBroche{kParamKVX1, "DemarrAutoBroche", K::kInt, "1"};
inline constexpr Setting kPositionOutil{kParamKVX1, "PositionOutil", K::kReal, "0"};
inline constexpr Setting kDetectionCasseOutilAvantDepose{
    kParamKVX1, "DetectionCasseOutilAvantDepose", K::kInt, "0"};
inline constexpr Setting kDeltaDetectionCasseOutilenmm{kParamKVX1, "DeltaDetectionCasseOutilenmm",
                                                       K::kReal, "100"};
inline constexpr Setting kHystX{kParamKVX1, "HystX", K::kReal, "0.2"};
inline constexpr Setting kHystY{kParamKVX1, "HystY", K::kReal, "0.3"};
inline constexpr Setting kHystZ{kParamKVX1, "HystZ", K::kReal, "0.2"};
inline constexpr Setting kRepetabCapt{kParamKVX1, "RepetabCapt", K::kReal, "0.1"};
inline constexpr Setting kPupitre{kParamKVX1, "Pupitre", K::kText, ""};
inline constexpr Setting kMotDePasse{kParamKVX1, "MotDePasse", K::kText, "tromb"};
// Expected controller positions of the origin sensors: the homing check reads them with
// "10000" (none recorded), the inputs/outputs dialog with "0".
inline constexpr Setting kPosXmmAttenduCapteurOrigine{
    kParamKVX3, "PosXmmRepereCN_AttenduDuCapteurOrigine", K::kReal, "", true};
inline constexpr Setting kPosYmmAttenduCapteurOrigine{
    kParamKVX3, "PosYmmRepereCN_AttenduDuCapteurOrigine", K::kReal, "", true};
inline constexpr Setting kPosZmmAttenduCapteurOrigine{
    kParamKVX3, "PosZmmRepereCN_AttenduDuCapteurOrigine", K::kReal, "", true};
inline constexpr Setting kPosAradAttenduCapteurOrigine{
    kParamKVX3, "PosAradRepereCN_AttenduDuCapteurOrigine", K::kReal, "", true};
inline constexpr Setting kPosCradAttenduCapteurOrigine{
    kParamKVX3, "PosCradRepereCN_AttenduDuCapteurOrigine", K::kReal, "", true};
inline constexpr Setting kGenerer{kTlxTexte, "Generer", K::kInt, "0"};
inline constexpr Setting kTailleMaxTlxPourSimulAuto{kSimulation, "TailleMaxTlxPourSimulAuto",
                                                    K::kInt, "5000000"};
// Outside the profile, read only: the tools stock file of the tool selection.
inline constexpr Setting kOutPath{kToolsStockKey, "OutPath", K::kText, "", false, true};

// Every setting above, for listing and checking.
inline constexpr const Setting* kAll[] = {
    &kModeMetrique, &kCorrectionDentale, &kCorrectionRectitude, &kCorrectionDentaleDebug,
    &kRegconfAjoute, &kLastMachiningFilePath, &kVitesseParDefaut, &kMesAuto, &kActif,
    &kOutilBroche, &kOutilPresent, &kControlerChangeurActifPourUsinage,
    &kPlateauRotatifDansZoneDeRestriction1, &kJaugeSecurite, &kPortCom, &kAutoBaudRate,
    &kComDevice, &kPOPsurPM, &kPourcentageFacteurEchelle, &kEtatActif, &kXEntrePiece,
    &kXPOPOrigine, &kXOriginePiece, &kDiametreOutilCalibration, &kDimAPiece, &kDimBPiece,
    &kDimCPiece, &kVerifMod, &kMachiningLengthShown, &kStartStopActif, &kParkingStartStop,
    &kBridageActif, &kEntreeBridageActif, &kEntreeDebridageActif, &kSortieBridageActif,
    &kSortieDebridageActif, &kEntreeBridage, &kEntreeDebridage, &kSortieBridage,
    &kSortieDebridage, &kIgnorerChgmOutil, &kRepeterUsinage, &kNbRepetition, &kDuplicationActif,
    &kDuplicationX, &kDuplicationY, &kNbDuplicationX, &kNbDuplicationY, &kXoffsetMm, &kYoffsetMm,
    &kOptimiserActif, &kRetraitEnCentieme, &kDemander, &kOriginePieceAxe, &kEpaisCorrect,
    &kRapportReduction4emeAxe, &kDemarrAutoBroche, &kPositionOutil,
    &kDetectionCasseOutilAvantDepose, &kDeltaDetectionCasseOutilenmm, &kHystX, &kHystY, &kHystZ,
    &kRepetabCapt, &kPupitre, &kMotDePasse, &kPosXmmAttenduCapteurOrigine,
    &kPosYmmAttenduCapteurOrigine, &kPosZmmAttenduCapteurOrigine, &kPosAradAttenduCapteurOrigine,
    &kPosCradAttenduCapteurOrigine, &kGenerer, &kTailleMaxTlxPourSimulAuto, &kOutPath};

}  // namespace settings

// Start-up's import of the defaults file "regconf" of the program directory: run when
// "RegconfAjoute" is not 1 (and "RegconfAjoute" itself is never written here). Returns 0 when
// there was nothing to do, or what ImportRegistryFile returns; lines skipped go to *problems.
int ImportRegconfIfNeeded(const std::string& program_directory, std::vector<std::string>* problems);

// The setting of `section` and `name` in the table (a family's name matches with its index,
// put in *index); nullptr when there is none.
const Setting* FindSetting(std::string_view section, std::string_view name, int* index);

}  // namespace kovrane::config
