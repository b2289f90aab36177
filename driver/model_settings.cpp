/*
 * Gives each of the seventeen models a settings class that differs from the others only in the
 * product id whose defaults it looks up. The constructor hands those defaults to CGlobalData, and
 * SetDefaults later restores them in two steps, the common values first and the model's after
 * them. The classes hold no state of their own here, so a model's behaviour follows from its id
 * alone.
 */
#include "driver/model_settings.h"

CToravalGlobalData::CToravalGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB101)) {}
// The order matters: ApplyModelDefaults runs last, so whatever it writes stays in place over the
// common defaults. The other models keep the same two steps.
void CToravalGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

// The lookup takes the bare product id, without the vendor half that CInput::GetModelId puts above
// it.
CIlvaneGlobalData::CIlvaneGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB102)) {}
void CIlvaneGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CTolvanGlobalData::CTolvanGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB103)) {}
void CTolvanGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CWembryGlobalData::CWembryGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB104)) {}
void CWembryGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CUstrelGlobalData::CUstrelGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB105)) {}
void CUstrelGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CDrennickGlobalData::CDrennickGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB106)) {}
void CDrennickGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CQuellarGlobalData::CQuellarGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB107)) {}
void CQuellarGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CNorvathGlobalData::CNorvathGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB108)) {}
void CNorvathGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

// From this id up to 0xB111 the models are also in the wheel list that CInput marks as car
// controllers; 0xB101 to 0xB108 are not.
CPrellinGlobalData::CPrellinGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB109)) {}
void CPrellinGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CFinnowGlobalData::CFinnowGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB10A)) {}
void CFinnowGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CZendrelGlobalData::CZendrelGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB10B)) {}
void CZendrelGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CMarnowGlobalData::CMarnowGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB10C)) {}
void CMarnowGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CRestowGlobalData::CRestowGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB10D)) {}
void CRestowGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CKavelleGlobalData::CKavelleGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB10E)) {}
void CKavelleGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

CArdwinGlobalData::CArdwinGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB10F)) {}
void CArdwinGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

// Product ids are hexadecimal, so 0xB110 directly follows 0xB10F.
CHirselGlobalData::CHirselGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB110)) {}
void CHirselGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}

COmbrelGlobalData::COmbrelGlobalData() : CGlobalData(ModelSettingsDefaultsOf(0xB111)) {}
void COmbrelGlobalData::SetDefaults() {
    CGlobalData::SetDefaults();
    ApplyModelDefaults();
}
