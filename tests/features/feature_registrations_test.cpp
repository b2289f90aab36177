/*
 * Pins down which feature classes are registered for which protocol kind, and how a fresh feature
 * looks before a device has touched it. One table pairs a kind and id with the interface type and
 * the concrete class; the tests walk it, look ids up by type, create features through
 * FeatureRegistry and compare their dynamic type. A separate set of ids is compared with the
 * registry in both directions, so a missing registration fails as well as a surplus one. Features
 * are created with a null device, so nothing here needs a simulation or an order between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <typeinfo>
#include <vector>

#include "device/hardware_device.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_0000_root.h"
#include "features/feature_0001_feature_set.h"
#include "features/feature_0003_firmware_info.h"
#include "features/feature_0005_device_name.h"
#include "features/feature_0007_friendly_name.h"
#include "features/feature_0008_keep_alive.h"
#include "features/feature_0009_subdevices.h"
#include "features/feature_0020_config_change.h"
#include "features/feature_0021_crypto_id.h"
#include "features/feature_00c0_00c3_dfu_control.h"
#include "features/feature_00d0_dfu.h"
#include "features/feature_1000_battery_level_status.h"
#include "features/feature_1001_battery_voltage.h"
#include "features/feature_1004_unified_battery.h"
#include "features/feature_1010_charging_control.h"
#include "features/feature_1300_led_control.h"
#include "features/feature_1500_force_pairing.h"
#include "features/feature_1800_1801_test_modes.h"
#include "features/feature_1802_1806_reset_properties.h"
#include "features/feature_1805_oob_state.h"
#include "features/feature_1814_1815_hosts.h"
#include "features/feature_1816_tavrel_prepairing.h"
#include "features/feature_18a1_1890_led_state_rf_test.h"
#include "features/feature_1981_1982_1983_backlights.h"
#include "features/feature_1990_illumination_light.h"
#include "features/feature_1a00_presenter_control.h"
#include "features/feature_1a01_3d_sensor.h"
#include "features/feature_1b00_1b03_special_keys.h"
#include "features/feature_1b04_special_keys.h"
#include "features/feature_1bc0_report_hid_usages.h"
#include "features/feature_1c00_1e00_actions_hidden.h"
#include "features/feature_1d4b_wireless_status.h"
#include "features/feature_1f1f_firmware_properties.h"
#include "features/feature_1f20_adc_measurement.h"
#include "features/feature_2005_2006_button_swap_axes.h"
#include "features/feature_2110_2111_ratchory.h"
#include "features/feature_2121_hires_wheel.h"
#include "features/feature_2130_ratchet_wheel.h"
#include "features/feature_2150_thumbwheel.h"
#include "features/feature_2201_adjustable_dpi.h"
#include "features/feature_2205_pointer_motion_scaling.h"
#include "features/feature_2230_angle_snapping.h"
#include "features/feature_2240_surface_tuning.h"
#include "features/feature_2250_activity_tracking.h"
#include "features/feature_2400_hybrid_tracking.h"
#include "features/feature_40a0_fn_inversion.h"
#include "features/feature_40a2_fn_inversion.h"
#include "features/feature_40a3_fn_inversion.h"
#include "features/feature_4220_lock_key_state.h"
#include "features/feature_4521_disable_keys.h"
#include "features/feature_4522_disable_keys_by_usage.h"
#include "features/feature_4530_dual_platform.h"
#include "features/feature_4531_multi_platform.h"
#include "features/feature_4540_kb_layout.h"
#include "features/feature_4600_vorrel.h"
#include "features/feature_6010_6012_gestures.h"
#include "features/feature_6100_touchpad_raw_xy.h"
#include "features/feature_6500_gestures.h"
#include "features/feature_6501_gestures.h"
#include "features/feature_8010_qkey.h"
#include "features/feature_8020_mkeys.h"
#include "features/feature_8030_macro_record.h"
#include "features/feature_8040_brightness_control.h"
#include "features/feature_8060_report_rate.h"
#include "features/feature_8070_color_led_effects.h"
#include "features/feature_8071_rgb_effects.h"
#include "features/feature_807b_rpm_led_pattern.h"
#include "features/feature_8080_per_key_lighting.h"
#include "features/feature_8081_per_key_lighting.h"
#include "features/feature_8090_mode_status.h"
#include "features/feature_80a3_legacy_axis_response_curve.h"
#include "features/feature_80a4_axis_response_curve.h"
#include "features/feature_80d0_combined_pedals.h"
#include "features/feature_8100_onboard_profiles.h"
#include "features/feature_8110_mouse_button_spy.h"
#include "features/feature_8111_latency_monitoring.h"
#include "features/feature_8120_gaming_attachments.h"
#include "features/feature_8123_force_feedback.h"
#include "features/feature_8127_dual_clutch.h"
#include "features/feature_8130_display_game_data.h"
#include "features/feature_8131_8133_8136_spring_damping_torque.h"
#include "features/feature_8132_axis_mapping.h"
#include "features/feature_8134_8138_8139_range_brake_hapticor.h"
#include "features/feature_8135_pedal_status.h"
#include "features/feature_8137_configuration_profiles.h"
#include "features/feature_8300_8305_8320_sidetone_bass_jack.h"
#include "features/feature_8310_equalizer.h"
#include "features/feature_8330_microphone_polar_pattern.h"
#include "features/feature_8350_microphone_blend_adjust.h"
#include "features/feature_8360_8370_level_adjust.h"
#include "features/feature_9001_test_pmw3816.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"

namespace tarnic {
namespace {

// The registry calls in these tests take the protocol kind as a plain u32, so the enumerators are
// converted once here. No class is expected for this first kind; it serves as the empty case in
// the tests below.
constexpr u32 kKxp10 = static_cast<u32>(ProtocolKind::Kxp10);
constexpr u32 kKxp20 = static_cast<u32>(ProtocolKind::Kxp20);
// This kind shares ids and interface types with kKxp20 for 0x0000 and 0x0001 but has classes of
// its own for them, so a lookup must consider the kind together with the id or the type.
constexpr u32 kTessaran = static_cast<u32>(ProtocolKind::Tessaran);

// Every feature id the library may register for KXP++ 2.0 devices; the
// feature issues register theirs one by one.
const std::set<u32> kKxp20Ids = {
    0x0000, 0x0001, 0x0003, 0x0005, 0x0007, 0x0008, 0x0009, 0x0020, 0x0021, 0x00C0, 0x00C1, 0x00C2,
    0x00C3, 0x00D0, 0x1000, 0x1001, 0x1004, 0x1010, 0x1300, 0x1500, 0x1800, 0x1801, 0x1802, 0x1805,
    0x1806, 0x1814, 0x1815, 0x1816, 0x1890, 0x18A1, 0x1981, 0x1982, 0x1983, 0x1990, 0x1A00, 0x1A01,
    0x1B00, 0x1B03, 0x1B04, 0x1BC0, 0x1C00, 0x1D4B, 0x1E00, 0x1F1F, 0x1F20, 0x2005, 0x2006, 0x2110,
    0x2111, 0x2121, 0x2130, 0x2150, 0x2201, 0x2205, 0x2230, 0x2240, 0x2250, 0x2400, 0x40A0, 0x40A2,
    0x40A3, 0x4220, 0x4521, 0x4522, 0x4530, 0x4531, 0x4540, 0x4600, 0x6010, 0x6012, 0x6100, 0x6500,
    0x6501, 0x8010, 0x8020, 0x8030, 0x8040, 0x8060, 0x8070, 0x8071, 0x807A, 0x807B, 0x8080, 0x8081,
    0x8090, 0x80A3, 0x80A4, 0x80D0, 0x8100, 0x8110, 0x8111, 0x8120, 0x8123, 0x8127, 0x8130, 0x8131,
    0x8132, 0x8133, 0x8134, 0x8135, 0x8136, 0x8137, 0x8138, 0x8139, 0x8300, 0x8305, 0x8310, 0x8320,
    0x8330, 0x8350, 0x8360, 0x8370, 0x9001,
};

// What the library registers: one row per class.
struct Row {
    // Not unique on its own: 0x0000 and 0x0001 occur once for kKxp20 and once for kTessaran. The
    // pair of id and kind identifies a row.
    u32 id;
    // Passed along in lookups and creation, and expected back from the created feature's
    // protocol_kind.
    u32 kind;
    // The key for looking an id up by type. It is a reference because std::type_info cannot be
    // copied; the object that typeid refers to lives until the program ends, so a row in a static
    // table may hold on to it.
    const std::type_info& interface_type;
    // The concrete class that create_feature must produce, compared with the dynamic type of the
    // result. A base class or the plain Feature would not pass, since type_info equality needs the
    // exact type.
    const std::type_info& class_type;
};
// Order has no meaning here, because the tests walk the whole table. Interface and class names do
// not always correspond, so copy both exactly: 0x4522 pairs IFeature4522DKU with
// Feature4522DisableKeysByUsage. typeid of a class needs its full definition, so a new row needs
// its header included above. For kKxp20 the id must also go into kKxp20Ids and the expected count
// in IdsPerProtocolKind must be raised, or that test fails.
const Row kRows[] = {
    {0x0000, kKxp20, typeid(IFeature0000Root), typeid(Feature0000Root)},
    {0x0001, kKxp20, typeid(IFeature0001FeatureSet), typeid(Feature0001FeatureSet)},
    {0x0003, kKxp20, typeid(IFeature0003FirmwareInfo), typeid(Feature0003FirmwareInfo)},
    {0x0005, kKxp20, typeid(IFeature0005DeviceNameType), typeid(Feature0005DeviceNameType)},
    {0x0007, kKxp20, typeid(IFeature0007DeviceFriendlyName), typeid(Feature0007DeviceFriendlyName)},
    {0x0008, kKxp20, typeid(IFeature0008SwitchAndKeepAlive), typeid(Feature0008SwitchAndKeepAlive)},
    {0x0009, kKxp20, typeid(IFeature0009Subdevices), typeid(Feature0009Subdevices)},
    {0x0020, kKxp20, typeid(IFeature0020ConfigChange), typeid(Feature0020ConfigChange)},
    {0x0021, kKxp20, typeid(IFeature0021CryptoIdentifier), typeid(Feature0021CryptoIdentifier)},
    {0x1000, kKxp20, typeid(IFeature1000BatteryUnifiedLevelStatus),
     typeid(Feature1000BatteryUnifiedLeveStatus)},
    {0x1001, kKxp20, typeid(IFeature1001BatteryVoltage), typeid(Feature1001BatteryVoltage)},
    {0x1004, kKxp20, typeid(IFeature1004UnifiedBattery), typeid(Feature1004UnifiedBattery)},
    {0x1010, kKxp20, typeid(IFeature1010ChargingControl), typeid(Feature1010ChargingControl)},
    {0x1D4B, kKxp20, typeid(IFeature1D4BWirelessStatus), typeid(Feature1D4BWirelessStatus)},
    {0x2205, kKxp20, typeid(IFeature2205PointerMotionScaling),
     typeid(Feature2205PointerMotionScaling)},
    {0x2230, kKxp20, typeid(IFeature2230AngleSnapping), typeid(Feature2230AngleSnapping)},
    {0x40A0, kKxp20, typeid(IFeature40A0FnInversion), typeid(Feature40A0FnInversion)},
    {0x40A2, kKxp20, typeid(IFeature40A2FnInversion), typeid(Feature40A2FnInversion)},
    {0x4220, kKxp20, typeid(IFeature4220LockKeyState), typeid(Feature4220LockKeyState)},
    {0x4530, kKxp20, typeid(IFeature4530DualPlatform), typeid(Feature4530DualPlatform)},
    {0x4531, kKxp20, typeid(IFeature4531MultiPlatform), typeid(Feature4531MultiPlatform)},
    {0x4540, kKxp20, typeid(IFeature4540KBLayout), typeid(Feature4540KBLayout)},
    {0x8060, kKxp20, typeid(IFeature8060ReportRate), typeid(Feature8060ReportRate)},
    {0x807B, kKxp20, typeid(IFeature807BRpmLedPattern), typeid(Feature807BRpmLedPattern)},
    {0x8040, kKxp20, typeid(IFeature8040BrightnessControl), typeid(Feature8040BrightnessControl)},
    {0x8090, kKxp20, typeid(IFeature8090ModeStatus), typeid(Feature8090ModeStatus)},
    {0x80D0, kKxp20, typeid(IFeature80D0CombinedPedals), typeid(Feature80D0CombinedPedals)},
    {0x8131, kKxp20, typeid(IFeature8131CenterSpring), typeid(Feature8131CenterSpring)},
    {0x8133, kKxp20, typeid(IFeature8133GlobalDamping), typeid(Feature8133GlobalDamping)},
    {0x8136, kKxp20, typeid(IFeature8136TorqueLimit), typeid(Feature8136TorqueLimit)},
    {0x8138, kKxp20, typeid(IFeature8138OperatingRange), typeid(Feature8138OperatingRange)},
    {0x8134, kKxp20, typeid(IFeature8134BrakeForce), typeid(Feature8134BrakeForce)},
    {0x8139, kKxp20, typeid(IFeature8139Hapticor), typeid(Feature8139Hapticor)},
    {0x8300, kKxp20, typeid(IFeature8300Sidetone), typeid(Feature8300Sidetone)},
    {0x8305, kKxp20, typeid(IFeature8305BassTone), typeid(Feature8305BassTone)},
    {0x8320, kKxp20, typeid(IFeature8320JackDetection), typeid(Feature8320JackDetection)},
    {0x1805, kKxp20, typeid(IFeature1805OOBState), typeid(Feature1805OOBState)},
    {0x0000, kTessaran, typeid(IFeature0000Root), typeid(Feature0000TessaranRoot)},
    {0x0001, kTessaran, typeid(IFeature0001FeatureSet), typeid(Feature0001TessaranFeatureSet)},
    {0x4521, kKxp20, typeid(IFeature4521DisableKeys), typeid(Feature4521DisableKeys)},
    {0x4522, kKxp20, typeid(IFeature4522DKU), typeid(Feature4522DisableKeysByUsage)},
    {0x4600, kKxp20, typeid(IFeature4600Vorrel), typeid(Feature4600Vorrel)},
    {0x8010, kKxp20, typeid(IFeature8010Qkey), typeid(Feature8010Qkey)},
    {0x8020, kKxp20, typeid(IFeature8020Mkeys), typeid(Feature8020Mkeys)},
    {0x8030, kKxp20, typeid(IFeature8030MR), typeid(Feature8030MR)},
    {0x80A3, kKxp20, typeid(IFeature80A3LegacyAxisResponseCurve),
     typeid(Feature80A3LegacyAxisResponseCurve)},
    {0x80A4, kKxp20, typeid(IFeature80A4AxisResponseCurve), typeid(Feature80A4AxisResponseCurve)},
    {0x8132, kKxp20, typeid(IFeature8132AxisMapping), typeid(Feature8132AxisMapping)},
    {0x8127, kKxp20, typeid(IFeature8127DualClutch), typeid(Feature8127DualClutch)},
    {0x8135, kKxp20, typeid(IFeature8135PedalStatus), typeid(Feature8135PedalStatus)},
    {0x8120, kKxp20, typeid(IFeature8120GamingAttachments), typeid(Feature8120GamingAttachments)},
    {0x8111, kKxp20, typeid(IFeature8111LatencyMonitoring), typeid(Feature8111LatencyMonitoring)},
    {0x8110, kKxp20, typeid(IFeature8110MouseButtonSpy), typeid(Feature8110MouseButtonSpy)},
    {0x9001, kKxp20, typeid(IFeature9001TestPMW3816), typeid(Feature9001TestPMW3816)},
    {0x1A01, kKxp20, typeid(IFeature1A013DSensor), typeid(Feature1A013DSensor)},
    {0x8310, kKxp20, typeid(IFeature8310Equalizer), typeid(Feature8310Equalizer)},
    {0x8350, kKxp20, typeid(IFeature8350MicrophoneBlendAdjust),
     typeid(Feature8350MicrophoneBlendAdjust)},
    {0x8330, kKxp20, typeid(IFeature8330MicrophonePolarPattern),
     typeid(Feature8330MicrophonePolarPattern)},
    {0x8360, kKxp20, typeid(IFeature8360MicrophoneHeadphoneAdjust),
     typeid(Feature8360MicrophoneHeadphoneAdjust)},
    {0x8370, kKxp20, typeid(IFeature8370MicrophoneGainAdjust),
     typeid(Feature8370MicrophoneGainAdjust)},
    {0x1A00, kKxp20, typeid(IFeature1A00PresenterControl), typeid(Feature1A00PresenterControl)},
    {0x40A3, kKxp20, typeid(IFeature40A3FnInversion), typeid(Feature40A3FnInversion)},
    {0x6010, kKxp20, typeid(IFeature6010Gestures), typeid(Feature6010Gestures)},
    {0x6012, kKxp20, typeid(IFeature6012Gestures), typeid(Feature6012Gestures)},
    {0x6100, kKxp20, typeid(IFeature6100TouchPadRawXY), typeid(Feature6100TouchPadRawXY)},
    {0x6500, kKxp20, typeid(IFeature6500Gestures), typeid(Feature6500Gestures)},
    {0x6501, kKxp20, typeid(IFeature6501Gestures), typeid(Feature6501Gestures)},
    {0x1B00, kKxp20, typeid(IFeature1B00SpecialKeys), typeid(Feature1B00SpecialKeys)},
    {0x1B03, kKxp20, typeid(IFeature1B03SpecialKeys), typeid(Feature1B03SpecialKeys)},
    {0x1B04, kKxp20, typeid(IFeature1B04SpecialKeys), typeid(Feature1B04SpecialKeys)},
    {0x1BC0, kKxp20, typeid(IFeature1BC0ReportHIDUsages), typeid(Feature1BC0ReportHIDUsages)},
    {0x1F1F, kKxp20, typeid(IFeature1F1FFirmwareProperties), typeid(Feature1F1FFirmwareProperties)},
    {0x1F20, kKxp20, typeid(IFeature1F20ADCMeasurement), typeid(Feature1F20ADCMeasurement)},
    {0x2121, kKxp20, typeid(IFeature2121HiResWheel), typeid(Feature2121HiResWheel)},
    {0x2130, kKxp20, typeid(IFeature2130RatchetWheel), typeid(Feature2130RatchetWheel)},
    {0x2150, kKxp20, typeid(IFeature2150Thumbwheel), typeid(Feature2150Thumbwheel)},
    {0x2201, kKxp20, typeid(IFeature2201AdjustableDPI), typeid(Feature2201AdjustableDPI)},
    {0x2240, kKxp20, typeid(IFeature2240SurfaceTuning), typeid(Feature2240SurfaceTuning)},
    {0x2250, kKxp20, typeid(IFeature2250ActivityTracking), typeid(Feature2250ActivityTracking)},
    {0x2400, kKxp20, typeid(IFeature2400HybridTracking), typeid(Feature2400HybridTracking)},
    {0x8070, kKxp20, typeid(IFeature8070ColorLEDEffects), typeid(Feature8070ColorLEDEffects)},
    {0x8071, kKxp20, typeid(IFeature8071RGBEffects), typeid(Feature8071RGBEffects)},
    {0x8080, kKxp20, typeid(IFeature8080PerKeyLighting), typeid(Feature8080PerKeyLighting)},
    {0x8081, kKxp20, typeid(IFeature8081PerKeyLighting), typeid(Feature8081PerKeyLighting)},
    {0x8123, kKxp20, typeid(IFeature8123ForceFeedback), typeid(Feature8123ForceFeedback)},
    {0x8100, kKxp20, typeid(IFeature8100OnboardProfiles), typeid(Feature8100OnboardProfiles)},
    {0x8130, kKxp20, typeid(IFeature8130DisplayGameData), typeid(Feature8130DisplayGameData)},
    {0x8137, kKxp20, typeid(IFeature8137ConfigurationProfiles),
     typeid(Feature8137ConfigurationProfiles)},
    {0x1816, kKxp20, typeid(IFeature1816TavrelPrepairing), typeid(Feature1816TavrelPrepairing)},
    {0x00C0, kKxp20, typeid(IFeature00c0DFUControl), typeid(Feature00c0DFUControl)},
    {0x00C1, kKxp20, typeid(IFeature00c1DFUControl), typeid(Feature00c1DFUControl)},
    {0x00C2, kKxp20, typeid(IFeature00c2DFUControl), typeid(Feature00c2DFUControl)},
    {0x00C3, kKxp20, typeid(IFeature00c3DFUControl), typeid(Feature00c3DFUControl)},
    {0x00D0, kKxp20, typeid(IFeature00d0DFU), typeid(Feature00d0DFU)},
    {0x1300, kKxp20, typeid(IFeature1300LEDControl), typeid(Feature1300LEDControl)},
    {0x1500, kKxp20, typeid(IFeature1500ForcePairing), typeid(Feature1500ForcePairing)},
    {0x1800, kKxp20, typeid(IFeature1800GenericTest), typeid(Feature1800GenericTest)},
    {0x1801, kKxp20, typeid(IFeature1801ManufacturingMode), typeid(Feature1801ManufacturingMode)},
    {0x1802, kKxp20, typeid(IFeature1802DeviceReset), typeid(Feature1802DeviceReset)},
    {0x1806, kKxp20, typeid(IFeature1806ConfigurableDeviceProperties),
     typeid(Feature1806ConfigurableDeviceProperties)},
    {0x1814, kKxp20, typeid(IFeature1814ChangeHost), typeid(Feature1814ChangeHost)},
    {0x1815, kKxp20, typeid(IFeature1815HostsInfos), typeid(Feature1815HostsInfos)},
    {0x18A1, kKxp20, typeid(IFeature18A1LEDState), typeid(Feature18A1LEDState)},
    {0x1890, kKxp20, typeid(IFeature1890RfTest), typeid(Feature1890RfTest)},
    {0x1981, kKxp20, typeid(IFeature1981KeyboardBacklight), typeid(Feature1981KeyboardBacklight)},
    {0x1982, kKxp20, typeid(IFeature1982Backlight), typeid(Feature1982Backlight)},
    {0x1983, kKxp20, typeid(IFeature1983KeyboardBacklight), typeid(Feature1983KeyboardBacklight)},
    {0x1990, kKxp20, typeid(IFeature1990IlluminationLight), typeid(Feature1990IlluminationLight)},
    {0x1C00, kKxp20, typeid(IFeature1C00PersistentRemappableAction),
     typeid(Feature1C00PersistentRemappableAction)},
    {0x1E00, kKxp20, typeid(IFeature1E00EnableHiddenFeatures),
     typeid(Feature1E00EnableHiddenFeatures)},
    {0x2005, kKxp20, typeid(IFeature2005ButtonSwapCancel), typeid(Feature2005ButtonSwapCancel)},
    {0x2006, kKxp20, typeid(IFeature2006PointerAxesOrientation),
     typeid(Feature2006PointerAxesOrientation)},
    {0x2110, kKxp20, typeid(IFeature2110Ratchory), typeid(Feature2110Ratchory)},
    {0x2111, kKxp20, typeid(IFeature2111RatchoryWithTunableTorque),
     typeid(Feature2111RatchoryWithTunableTorque)},
};

using test::type_of;

// Goes through the registry both ways for a row: from kind and type to the id, then from kind and
// id to an object. Both directions have to agree, or code that asks by interface type would reach
// another feature than code that asks by id.
TEST(FeatureRegistrations, EachRowMakesItsClassAndAnswersItsType) {
    for (const Row& row : kRows) {
        // std::hex stays in effect for the rest of the message, so the id 0x2205 is shown as 2205
        // and the kind is printed in hex as well. The trace matters because a failure inside the
        // loop would otherwise not say which row it belongs to.
        SCOPED_TRACE(::testing::Message() << std::hex << row.id << " kind " << row.kind);
        EXPECT_TRUE(FeatureRegistry::instance().has_feature(row.kind, row.id));
        // The same interface may be registered under two kinds: IFeature0000Root must give 0x0000
        // for kKxp20 and for kTessaran alike, although the classes behind it differ.
        EXPECT_EQ(FeatureRegistry::feature_id_for_type(row.kind, row.interface_type), row.id);
        // 6 is an arbitrary feature index that must come back from feature_index below. The device
        // is null, so constructing a feature must not depend on having one; a constructor that
        // used its device unconditionally would break here.
        auto feature = FeatureRegistry::create_feature(row.id, 6, nullptr, row.kind);
        // A null result ends the whole test at this row, because the checks that follow
        // dereference the pointer.
        ASSERT_TRUE(feature);
        // For 0x0000 this is what separates the two kinds: kKxp20 must yield Feature0000Root and
        // kTessaran must yield Feature0000TessaranRoot, even though id and interface are the same.
        EXPECT_EQ(type_of(feature), row.class_type);
        EXPECT_EQ(feature->feature_id(), row.id);
        EXPECT_EQ(feature->feature_index(), 6u);
        EXPECT_EQ(feature->protocol_kind(), row.kind);
        // The object has to know the shared pointer that owns it. A feature created without that
        // link would return an empty pointer here, and one with a second owner group would risk
        // being deleted twice.
        EXPECT_EQ(feature->self(), feature);
    }
}

TEST(FeatureRegistrations, IdsPerProtocolKind) {
    // The set silently merges a repeated id, so the size check notices an id that was typed twice
    // or dropped by accident. It is an ASSERT because the comparisons below mean little if the
    // reference set itself is wrong.
    ASSERT_EQ(kKxp20Ids.size(), 113u);
    const auto kxp20 = FeatureRegistry::instance().feature_ids(kKxp20);
    for (const Row& row : kRows) {
        // Rows of the other kind are left out, since their classes are not registered for kKxp20
        // and the ids they use are covered by the kKxp20 rows for the same numbers.
        if (row.kind != kKxp20) continue;
        EXPECT_TRUE(std::count(kxp20.begin(), kxp20.end(), row.id)) << std::hex << row.id;
    }
    // The reverse direction: an id that the registry offers but the set does not list is reported
    // by number. A newly registered feature therefore fails this test until it has been added to
    // the set.
    for (u32 id : kxp20)
        EXPECT_TRUE(kKxp20Ids.count(id)) << "unexpected registration " << std::hex << id;
    // Every listed id has its class.
    for (u32 id : kKxp20Ids)
        EXPECT_TRUE(std::count(kxp20.begin(), kxp20.end(), id)) << "missing " << std::hex << id;
    // Vector equality also fixes the order and the number of entries, so the registry must return
    // exactly 0x0000 and then 0x0001. The kKxp20 ids above are searched instead, so their order is
    // left open.
    EXPECT_EQ(FeatureRegistry::instance().feature_ids(kTessaran),
              (std::vector<u32>{0x0000, 0x0001}));
    // An unpopulated kind gives an empty list and no exception, in contrast to the lookup by type,
    // which throws for this kind.
    EXPECT_TRUE(FeatureRegistry::instance().feature_ids(kKxp10).empty());
}

// A Tessaran device knows only its root and feature set; a KXP++ 1.0 device
// has no feature classes at all.
TEST(FeatureRegistrations, OtherKindsLackTheKxp20OnlyTypes) {
    // Walks the rows of both kinds, because neither the kKxp20 nor the kTessaran interfaces may be
    // found for kKxp10.
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.id);
        EXPECT_THROW(FeatureRegistry::feature_id_for_type(kKxp10, row.interface_type),
                     TarnicExceptionFeatureNotPresent);
        // The two entry points react differently to something unregistered: asking for an id by
        // type throws, while creating by id falls back to a plain Feature. Callers can therefore
        // represent an unknown feature but cannot mistake it for a typed one.
        EXPECT_EQ(type_of(FeatureRegistry::create_feature(row.id, 1, nullptr, kKxp10)),
                  typeid(Feature));
        // The Tessaran checks apply to interfaces that exist for kKxp20 alone. Rows of another
        // kind are skipped, and so are the kKxp20 rows for 0x0000 and 0x0001: their interface
        // types are registered for kTessaran too, so the lookup would succeed and the EXPECT_THROW
        // would fail.
        if (row.kind != kKxp20 || row.id <= 0x0001) continue;
        EXPECT_THROW(FeatureRegistry::feature_id_for_type(kTessaran, row.interface_type),
                     TarnicExceptionFeatureNotPresent);
        // Creation by id must respect the kind: 0x2205 gives the scaling class for kKxp20 but a
        // plain Feature for kTessaran.
        EXPECT_EQ(type_of(FeatureRegistry::create_feature(row.id, 1, nullptr, kTessaran)),
                  typeid(Feature));
    }
}

TEST(FeatureRegistrations, UnregisteredIdGivesAPlainFeature) {
    // kKxp10 is left out because the previous test already covers it with the ids of the table.
    // The two kinds used here do have registered classes, so the fallback must depend on the id
    // and not on an empty kind.
    for (u32 kind : {kKxp20, kTessaran}) {
        // 0x1234 appears in no row and not in kKxp20Ids. The plain feature must still carry the
        // id, index and kind it was given, so that it can be addressed like a typed one.
        auto plain = FeatureRegistry::create_feature(0x1234, 9, nullptr, kind);
        ASSERT_TRUE(plain);
        EXPECT_EQ(type_of(plain), typeid(Feature));
        EXPECT_EQ(plain->feature_id(), 0x1234u);
        EXPECT_EQ(plain->feature_index(), 9u);
        EXPECT_EQ(plain->protocol_kind(), kind);
    }
    // Creating the plain feature must not have registered the id as a side effect, so the query
    // comes after the loop.
    EXPECT_FALSE(FeatureRegistry::instance().has_feature(kKxp20, 0x1234));
}

// Classes that read their version through the root feature themselves: the
// device's value is not theirs, and without a device it stays unknown.
const std::set<u32> kOwnVersionIds = {0x1F20, 0x2201, 0x8070, 0x8310};

// Covers the state between construction and the moment the device hands over the type information:
// flags are false and the version is 0, or 0xFF for the classes that look the version up
// themselves. The second half then sets the information by hand and checks what becomes visible.
TEST(FeatureRegistrations, TypeFlagsAndVersionStayUnsetUntilTheDeviceSetsThem) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.id << " kind " << row.kind);
        auto feature = FeatureRegistry::create_feature(row.id, 2, nullptr, row.kind);
        ASSERT_TRUE(feature);
        EXPECT_FALSE(feature->type_flag_7());
        EXPECT_FALSE(feature->type_flag_6());
        EXPECT_FALSE(feature->type_flag_5());
        // The kind is tested along with the id because the exception belongs to the kKxp20
        // classes. For instance, 0x2201 expects 0xFF, while 0x2205 and both Tessaran rows expect
        // 0.
        const bool own_version = row.kind == kKxp20 && kOwnVersionIds.count(row.id) != 0;
        EXPECT_EQ(feature->feature_version(), own_version ? 0xFFu : 0u);
        // set_type_info is called through Feature. The cast has to succeed for each row, so a
        // registered class that did not derive from Feature would stop the test here.
        auto base = std::dynamic_pointer_cast<Feature>(feature);
        ASSERT_TRUE(base);
        // The arguments set flags 7, 6 and 5 in that order, then the version. Flag 6 differs from
        // both neighbours, so mixing it up with either of them shows in the checks that follow.
        base->set_type_info(true, false, true, 3);
        EXPECT_TRUE(feature->type_flag_7());
        EXPECT_FALSE(feature->type_flag_6());
        EXPECT_TRUE(feature->type_flag_5());
        // For ordinary classes the stored 3 must come through. The classes in kOwnVersionIds must
        // still answer 0xFF, which shows that they disregard the stored value and, without a
        // device, have nothing else to report.
        EXPECT_EQ(feature->feature_version(), own_version ? 0xFFu : 3u);
    }
}

} // namespace
} // namespace tarnic
