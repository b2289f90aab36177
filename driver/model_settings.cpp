#include "driver/model_settings.h"

namespace {

// The rumble models store the rumble values, the others the centering values;
// the rumble motors rest at 0, the two-way forces at 0x80.
constexpr ModelSettingsDefaults kToravalDefaults = {
    0xB101, StoredSettings::Rumble, 10000, {0, 4, 7, 0, 100, 150}, 0, 0, 255, 0x00};
constexpr ModelSettingsDefaults kIlvaneDefaults = {
    0xB102, StoredSettings::Rumble, 10000, {0, 4, 7, 0, 100, 150}, 3, 0, 255, 0x00};
constexpr ModelSettingsDefaults kTolvanDefaults = {
    0xB103, StoredSettings::Rumble, 10000, {0, 4, 7, 0, 100, 150}, 0, 0, 255, 0x00};
constexpr ModelSettingsDefaults kWembryDefaults = {
    0xB104, StoredSettings::Rumble, 10000, {0, 4, 7, 0, 100, 150}, 3, 0, 255, 0x00};
constexpr ModelSettingsDefaults kUstrelDefaults = {
    0xB105, StoredSettings::Centering, 9000, {0, 4, 5, 0, 100, 101}, 0, 0, 255, 0x80};
constexpr ModelSettingsDefaults kDrennickDefaults = {
    0xB106, StoredSettings::Centering, 10000, {0, 11, 15, 0, 217, 255}, 0, 0, 255, 0x80};
constexpr ModelSettingsDefaults kQuellarDefaults = {
    0xB107, StoredSettings::Centering, 9000, {0, 10, 15, 0, 100, 255}, 0, 0, 255, 0x80};
constexpr ModelSettingsDefaults kNorvathDefaults = {
    0xB108, StoredSettings::Centering, 10000, {0, 6, 15, 0, 180, 255}, 2, 0, 255, 0x80};
constexpr ModelSettingsDefaults kPrellinDefaults = {
    0xB109, StoredSettings::Centering, 9000, {0, 3, 7, 0, 90, 120}, 0, 0, 255, 0x80};
constexpr ModelSettingsDefaults kFinnowDefaults = {
    0xB10A, StoredSettings::Centering, 9000, {0, 3, 7, 0, 90, 120}, 0, 8, 246, 0x80};
constexpr ModelSettingsDefaults kZendrelDefaults = {
    0xB10B, StoredSettings::Centering, 9500, {0, 11, 15, 0, 204, 255}, 0, 0, 255, 0x80};
constexpr ModelSettingsDefaults kMarnowDefaults = {
    0xB10C, StoredSettings::Centering, 9500, {0, 12, 15, 0, 128, 255}, 0, 0, 255, 0x80};
constexpr ModelSettingsDefaults kRestowDefaults = {
    0xB10D, StoredSettings::Centering, 10000, {0, 6, 15, 0, 180, 255}, 0, 0, 255, 0x80};
constexpr ModelSettingsDefaults kKavelleDefaults = {
    0xB10E, StoredSettings::Centering, 10000, {0, 6, 15, 0, 180, 255}, 0, 0, 255, 0x80};
constexpr ModelSettingsDefaults kArdwinDefaults = {
    0xB10F, StoredSettings::Centering, 10000, {0, 6, 15, 0, 180, 255}, 0, 0, 255, 0x80};
constexpr ModelSettingsDefaults kHirselDefaults = {
    0xB110, StoredSettings::Centering, 9500, {0, 12, 15, 0, 128, 255}, 0, 0, 255, 0x80};
constexpr ModelSettingsDefaults kOmbrelDefaults = {
    0xB111, StoredSettings::Rumble, 10000, {0, 4, 7, 0, 100, 150}, 0, 0, 255, 0x00};

} // namespace

CToravalGlobalData::CToravalGlobalData() : CGlobalData(kToravalDefaults) {}
void CToravalGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CIlvaneGlobalData::CIlvaneGlobalData() : CGlobalData(kIlvaneDefaults) {}
void CIlvaneGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CTolvanGlobalData::CTolvanGlobalData() : CGlobalData(kTolvanDefaults) {}
void CTolvanGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CWembryGlobalData::CWembryGlobalData() : CGlobalData(kWembryDefaults) {}
void CWembryGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CUstrelGlobalData::CUstrelGlobalData() : CGlobalData(kUstrelDefaults) {}
void CUstrelGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CDrennickGlobalData::CDrennickGlobalData() : CGlobalData(kDrennickDefaults) {}
void CDrennickGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CQuellarGlobalData::CQuellarGlobalData() : CGlobalData(kQuellarDefaults) {}
void CQuellarGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CNorvathGlobalData::CNorvathGlobalData() : CGlobalData(kNorvathDefaults) {}
void CNorvathGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CPrellinGlobalData::CPrellinGlobalData() : CGlobalData(kPrellinDefaults) {}
void CPrellinGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CFinnowGlobalData::CFinnowGlobalData() : CGlobalData(kFinnowDefaults) {}
void CFinnowGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CZendrelGlobalData::CZendrelGlobalData() : CGlobalData(kZendrelDefaults) {}
void CZendrelGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CMarnowGlobalData::CMarnowGlobalData() : CGlobalData(kMarnowDefaults) {}
void CMarnowGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CRestowGlobalData::CRestowGlobalData() : CGlobalData(kRestowDefaults) {}
void CRestowGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CKavelleGlobalData::CKavelleGlobalData() : CGlobalData(kKavelleDefaults) {}
void CKavelleGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CArdwinGlobalData::CArdwinGlobalData() : CGlobalData(kArdwinDefaults) {}
void CArdwinGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CHirselGlobalData::CHirselGlobalData() : CGlobalData(kHirselDefaults) {}
void CHirselGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

COmbrelGlobalData::COmbrelGlobalData() : CGlobalData(kOmbrelDefaults) {}
void COmbrelGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}
