#include "support/sim_responder.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tarnic::test {

namespace {

bool starts_with(const std::vector<Byte>& bytes, const std::vector<Byte>& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

struct SimResponder::Table {
    struct Row {
        u8 index;
        u8 function;
        Bytes prefix;
        std::vector<SimAnswer> answers;
        std::size_t used = 0;
    };

    SimAnswer respond(const SimCall& c);

    std::mutex mutex;
    std::vector<Row> rows;
    std::map<std::pair<u8, u8>, std::size_t> answered;
};

SimResponder::SimResponder(std::shared_ptr<SimHardwareDevice> sim)
    : sim_(std::move(sim)), table(std::make_shared<Table>()) {}

u8 SimResponder::add_feature(u16 id, u8 version, u8 type) {
    SimFeature f{id, type, version, {}};
    for (u8 fn = 0; fn < 16; ++fn)
        f.functions[fn] = [t = table](const SimCall& c) { return t->respond(c); };
    return sim_->firmware().add_feature(std::move(f));
}

void SimResponder::answer(u8 index, u8 function, Bytes prefix, SimAnswer a) {
    sequence(index, function, std::move(prefix), {std::move(a)});
}

void SimResponder::sequence(u8 index, u8 function, Bytes prefix, std::vector<SimAnswer> answers) {
    std::lock_guard lock(table->mutex);
    table->rows.push_back({index, function, std::move(prefix), std::move(answers), 0});
}

void SimResponder::hold(u8 index, u8 function, Bytes prefix) {
    sim_->add_rule(SimRule::hold()
                       .on(index, function)
                       .when([prefix](const Bytes& report) {
                           return starts_with(Bytes(report.begin() + 4, report.end()), prefix);
                       })
                       .always());
}

void SimResponder::clear(std::optional<u8> index) {
    std::lock_guard lock(table->mutex);
    std::erase_if(table->rows, [&](const Table::Row& r) { return !index || r.index == *index; });
}

SimAnswer SimResponder::Table::respond(const SimCall& c) {
    std::lock_guard lock(mutex);
    ++answered[{c.feature_index, c.function}];

    Row* best = nullptr;
    for (Row& r : rows) {
        if (r.index != c.feature_index || r.function != c.function) continue;
        if (!starts_with(c.params, r.prefix)) continue;
        if (!best || r.prefix.size() >= best->prefix.size()) best = &r;
    }
    if (!best || best->answers.empty()) return SimAnswer::error(Kxp20Error::InvalidFunctionId);
    const std::size_t at = std::min(best->used, best->answers.size() - 1);
    ++best->used;
    return best->answers[at];
}

std::vector<std::vector<Byte>> SimResponder::requests(u8 index, std::optional<u8> function,
                                                      const Bytes& prefix) const {
    std::vector<Bytes> out;
    for (const auto& w : sim_->writes()) {
        const Bytes& r = w.report;
        if (r.size() < 4 || (r[0] != kShortReport && r[0] != kLongReport)) continue;
        if (r[2] != index) continue;
        if (function && (r[3] >> 4) != *function) continue;
        if (!starts_with(Bytes(r.begin() + 4, r.end()), prefix)) continue;
        out.push_back(r);
    }
    return out;
}

std::vector<Byte> SimResponder::last_parameters(u8 index, u8 function) const {
    const auto all = requests(index, function);
    if (all.empty()) return {};
    return Bytes(all.back().begin() + 4, all.back().end());
}

std::size_t SimResponder::answered(u8 index, u8 function) const {
    std::lock_guard lock(table->mutex);
    auto found = table->answered.find({index, function});
    return found == table->answered.end() ? 0 : found->second;
}

void SimResponder::event(u8 index, u8 function, Bytes payload) {
    sim_->raise_event(index, function, std::move(payload));
}

void SimResponder::unexpected(u8 index, u8 function, u8 software_id, Bytes payload) {
    Bytes report{kLongReport, kSelfIndex, index,
                 static_cast<Byte>(((function & 0x0F) << 4) | (software_id & 0x0F))};
    report.insert(report.end(), payload.begin(), payload.end());
    if (report.size() < kLongLength) report.resize(kLongLength, 0);
    sim_->inject(std::move(report));
}

} // namespace tarnic::test
