#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "device/device.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_0020_config_change.h"
#include "receiver/meridan_device.h"

namespace tarnic {

namespace {

using ConfigFeature = std::shared_ptr<IFeature0020ConfigChange>;
using CookieResponse = IIFeature0020ConfigChange::GetCookieResponse;

} // namespace

u16 Device::choose_cookie() {
    // Drawn from one value fewer than there are, then stepped over the
    // device's cookie: never 0, never what another host left.
    u32 cookie = random_in_range(1, 65534);
    if (cookie >= device_cookie) ++cookie;
    return static_cast<u16>(cookie);
}

bool Device::is_configured() {
    if (!reset_policy) return false;
    std::lock_guard lock(configured_mutex);
    return !configured_features.empty();
}

void Device::report_config_change() {
    const ErrorRecord saved = get_last_error();
    if (is_configured()) publish_config_change();
    std::vector<std::shared_ptr<IFeature>> list;
    {
        std::lock_guard lock(configured_mutex);
        list.swap(configured_features);
    }
    // Outside the lock: a feature is free to ask the device again at once.
    for (const auto& feature : list) {
        if (auto base = std::dynamic_pointer_cast<Feature>(feature)) base->reset_configured();
    }
    set_last_error(saved.code, saved.message, saved.value);
}

// ---- Checking the cookie after a connect ----

future<void> Device::configure_async() {
    firmware_check_pending = true;
    // The empty request lets the sender compare the firmware first.
    future<std::vector<Byte>> flushed = send_request_async({}, 0, {}, {}, 0, 0);
    flushed.set_executor(job_executor());
    return flushed.then(
        [this](future<std::vector<Byte>> done) -> future<void> {
            try {
                done.get();
            } catch (const TarnicExceptionNotConnected&) {
                throw;
            } catch (const TarnicException&) {
                report_config_change();
                throw;
            } catch (const executor_error&) {
                report_config_change();
                throw;
            }
            future<ConfigFeature> feature =
                failed_future<ConfigFeature>(TarnicExceptionFeatureNotPresent(nullptr, 0));
            if (is_configured()) {
                feature.set_executor(job_executor());
                feature = feature.then(
                    [this](future<ConfigFeature> none) {
                        none.ignore();
                        return feature_of_type_async<IFeature0020ConfigChange>();
                    },
                    "get feature 0020 a");
            }
            feature.set_executor(job_executor());
            return feature.then(
                [this](future<ConfigFeature> got) -> future<void> {
                    ConfigFeature config;
                    try {
                        config = got.get();
                    } catch (const TarnicExceptionNotConnected&) {
                        throw;
                    } catch (...) {
                        // Treated as a device without the feature.
                    }
                    future<void> checked = async(
                        continuations, [this, config] { return check_configured_cookie(config); },
                        "check configured cookie");
                    checked.set_executor(job_executor());
                    return checked.then(
                        [this](future<void> result) {
                            result.get();
                            if (!is_configured()) throw TarnicExceptionNotConfigured(nullptr, 0);
                        },
                        "return settings_retained result");
                },
                "get feature 0020 b");
        },
        "after fw version check, examine configuration");
}

future<void> Device::check_configured_cookie(ConfigFeature feature) {
    if (!is_configured()) return make_ready_future();
    if (!feature) {
        config_check_failed = true;
        report_config_change();
        throw TarnicExceptionFeatureNotPresent(nullptr, 0);
    }
    future<CookieResponse> read = feature->GetCookie_Async();
    read.set_executor(job_executor());
    return read.then(
        [this](future<CookieResponse> done) {
            u16 cookie = 0;
            try {
                cookie = done.get().cookie;
            } catch (const TarnicExceptionNotConnected&) {
                throw;
            } catch (const TarnicException&) {
                config_check_failed = true;
                report_config_change();
                throw;
            } catch (const executor_error&) {
                config_check_failed = true;
                report_config_change();
                throw;
            }
            const u16 own = own_cookie;
            if (own != 0 && own == cookie) return;
            if (cookie != 0) device_cookie = cookie;
            report_config_change();
            throw TarnicExceptionCookieMismatch(nullptr, 0);
        },
        "settings_retained: compare cookie");
}

// ---- Configuring before the first setting ----

bool Device::set_configured(std::shared_ptr<IFeature> feature) {
    return wait_result(set_configured_async(std::move(feature)));
}

future<void> Device::set_configured_async(std::shared_ptr<IFeature> feature) {
    if (!reset_policy) return make_ready_future();
    return async(
        jobs,
        [this, feature]() -> future<void> {
            if (shutdown_requested) return make_ready_future();
            future<void> step = make_ready_future();
            if (!is_configured()) {
                auto paired = std::dynamic_pointer_cast<MeridanDevice>(hardware);
                if (hardware_type_value == static_cast<u32>(HardwareType::Meridan) && paired) {
                    receiver_sp_set = true;
                    step.set_executor(job_executor());
                    step = step.then(
                        [paired](future<void> done) {
                            done.get();
                            return paired->set_receiver_sp_bit_async();
                        },
                        "set receiver SP bit");
                }
                step.set_executor(job_executor());
                step = step.then(
                    [this](future<void> done) {
                        done.get();
                        future<ConfigFeature> looked =
                            feature_of_type_async<IFeature0020ConfigChange>();
                        looked.set_executor(job_executor());
                        return looked.then(
                            [this](future<ConfigFeature> got) -> future<void> {
                                ConfigFeature feature;
                                try {
                                    feature = got.get();
                                } catch (const std::runtime_error&) {
                                    // No feature 0x0020: configured without a cookie.
                                    return make_ready_future();
                                }
                                return write_own_cookie(std::move(feature));
                            },
                            "read existing cookie");
                    },
                    "get feature 00020");
            }
            step.set_executor(job_executor());
            return step.then(
                [this, feature](future<void> done) {
                    done.get();
                    {
                        std::lock_guard lock(configured_mutex);
                        configured_features.push_back(feature);
                    }
                    config_check_failed = false;
                    publish_config_change();
                },
                "report config change");
        },
        "set_configured_async");
}

future<void> Device::write_own_cookie(ConfigFeature feature) {
    future<CookieResponse> read;
    try {
        if (!feature) throw TarnicExceptionFeatureNotPresent(nullptr, 0);
        read = feature->GetCookie_Async();
    } catch (const std::runtime_error&) {
        // No feature 0x0020: configured without a cookie.
        return make_ready_future();
    }
    read.set_executor(job_executor());
    return read.then(
        [this, feature](future<CookieResponse> done) {
            const u16 held = done.get().cookie;
            future<void> reset = make_ready_future();
            if (held != 0) {
                device_cookie = held;
                reset.set_executor(job_executor());
                reset = reset.then(
                    [feature](future<void> before) {
                        before.get();
                        return feature->SetComplete_Async(0);
                    },
                    "reset device");
            }
            reset.set_executor(job_executor());
            return reset.then(
                [this, feature](future<void> before) {
                    before.get();
                    // Stored before it is written: a reply that never comes
                    // may still have set it.
                    const u16 cookie = choose_cookie();
                    own_cookie = cookie;
                    return feature->SetComplete_Async(cookie);
                },
                "choose and set new cookie");
        },
        "check if device is configured");
}

// ---- Shutdown and deactivation ----

bool Device::shutdown() {
    return wait_result(shutdown_async());
}

future<void> Device::shutdown_async() {
    shutdown_requested = true;
    if (!reset_policy) return make_ready_future();
    return async(
        jobs,
        [this]() -> future<void> {
            future<void> step = make_ready_future();
            auto paired = std::dynamic_pointer_cast<MeridanDevice>(hardware);
            if (receiver_sp_set && hardware_type_value == static_cast<u32>(HardwareType::Meridan) &&
                paired) {
                step.set_executor(job_executor());
                step = step.then(
                    [paired](future<void> done) {
                        done.get();
                        return paired->shutdown_receiver_async();
                    },
                    "shut down receiver");
            }
            if (!is_configured() && !config_check_failed) return step;
            step.set_executor(job_executor());
            future<ConfigFeature> looked = step.then(
                [this](future<void> done) {
                    done.ignore();
                    return feature_of_type_async<IFeature0020ConfigChange>();
                },
                "get feature 0x0020");
            looked.set_executor(job_executor());
            future<void> reset = looked.then(
                [](future<ConfigFeature> got) { return got.get()->SetComplete_Async(0); },
                "reset device");
            reset.set_executor(job_executor());
            return reset.then(
                [this](future<void> done) {
                    try {
                        done.get();
                    } catch (...) {
                        // The device may be gone; the configuration ends anyway.
                    }
                    {
                        std::lock_guard lock(configured_mutex);
                        configured_features.clear();
                    }
                    config_check_failed = false;
                },
                "clear configuration");
        },
        "shutdown_async");
}

void Device::deactivate() {
    if (!reset_policy || active || !initialised || !hardware->is_connected()) return;
    future<ConfigFeature> looked = feature_of_type_async<IFeature0020ConfigChange>();
    looked.set_executor(job_executor());
    looked
        .then(
            [this](future<ConfigFeature> got) {
                ConfigFeature feature = got.get();
                future<CookieResponse> read = feature->GetCookie_Async();
                read.set_executor(job_executor());
                return read.then(
                    [this, feature](future<CookieResponse> done) -> future<void> {
                        const u16 cookie = done.get().cookie;
                        if (cookie == own_cookie) {
                            future<void> reset = feature->SetComplete_Async(0);
                            reset.set_executor(job_executor());
                            return reset.then(
                                [this](future<void> reset_done) {
                                    reset_done.get();
                                    report_config_change();
                                },
                                "deactivate: invaliate configuration");
                        }
                        if (cookie != 0) device_cookie = cookie;
                        return make_ready_future();
                    },
                    "deactivate: reset device if it still holds our configuration");
            },
            "deactivate: read existing cookie")
        .ignore();
}

} // namespace tarnic
