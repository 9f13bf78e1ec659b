#include "tools/demo_directory.h"

#include "errors/errors.h"
#include "sqlite/database.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace kalivor::tools {
namespace {

// ---- The word lists. All upper case, all within the Windows-1251 code page.

constexpr const char* kSurnames[] = {
    "ИВАНОВ",     "ПЕТРОВ",      "СИДОРОВ",   "СМИРНОВ",    "КУЗНЕЦОВ", "ПОПОВ",      "ВАСИЛЬЕВ",
    "СОКОЛОВ",    "МИХАЙЛОВ",    "НОВИКОВ",   "ФЁДОРОВ",    "МОРОЗОВ",  "ВОЛКОВ",     "АЛЕКСЕЕВ",
    "ЛЕБЕДЕВ",    "СЕМЁНОВ",     "ЕГОРОВ",    "ПАВЛОВ",     "КОЗЛОВ",   "СТЕПАНОВ",   "НИКОЛАЕВ",
    "ОРЛОВ",      "АНДРЕЕВ",     "МАКАРОВ",   "НИКИТИН",    "ЗАХАРОВ",  "ЗАЙЦЕВ",     "СОЛОВЬЁВ",
    "БОРИСОВ",    "ЯКОВЛЕВ",     "ГРИГОРЬЕВ", "РОМАНОВ",    "ВОРОБЬЁВ", "СЕРГЕЕВ",    "КУЗЬМИН",
    "ФРОЛОВ",     "АЛЕКСАНДРОВ", "ДМИТРИЕВ",  "КОРОЛЁВ",    "ГУСЕВ",    "КИСЕЛЁВ",    "ИЛЬИН",
    "МАКСИМОВ",   "ПОЛЯКОВ",     "СОРОКИН",   "ВИНОГРАДОВ", "КОВАЛЁВ",  "БЕЛОВ",      "МЕДВЕДЕВ",
    "АНТОНОВ",    "ТАРАСОВ",     "ЖУКОВ",     "БАРАНОВ",    "ФИЛИППОВ", "КОМАРОВ",    "ДАВЫДОВ",
    "БЕЛЯЕВ",     "ГЕРАСИМОВ",   "БОГДАНОВ",  "ОСИПОВ",     "МАТВЕЕВ",  "ТИТОВ",      "МАРКОВ",
    "МИРОНОВ",    "КРЫЛОВ",      "КУЛИКОВ",   "КАРПОВ",     "ВЛАСОВ",   "МЕЛЬНИКОВ",  "ДЕНИСОВ",
    "ГАВРИЛОВ",   "ТИХОНОВ",     "КАЗАКОВ",   "АФАНАСЬЕВ",  "ДАНИЛОВ",  "САВЕЛЬЕВ",   "ТИМОФЕЕВ",
    "ФОМИН",      "ЧЕРНОВ",      "АБРАМОВ",   "МАРТЫНОВ",   "ЕФИМОВ",   "ФЕДОТОВ",    "ЩЕРБАКОВ",
    "НАЗАРОВ",    "КАЛИНИН",     "ИСАЕВ",     "ЧЕРНЫШЁВ",   "БЫКОВ",    "МАСЛОВ",     "РОДИОНОВ",
    "КОНОВАЛОВ",  "ЛАЗАРЕВ",     "ВОРОНИН",   "КЛИМОВ",     "ФИЛАТОВ",  "ПОНОМАРЁВ",  "ГОЛУБЕВ",
    "КУДРЯВЦЕВ",  "ПРОХОРОВ",    "НАУМОВ",    "ПОТАПОВ",    "ЖУРАВЛЁВ", "ОВЧИННИКОВ", "ТРОФИМОВ",
    "ЛЕОНОВ",     "СОБОЛЕВ",     "ЕРМАКОВ",   "КОЛЕСНИКОВ", "ГОНЧАРОВ", "ЕМЕЛЬЯНОВ",  "НИКИФОРОВ",
    "ГРАЧЁВ",     "КОТОВ",       "ГРИШИН",    "ЕФРЕМОВ",    "АРХИПОВ",  "ГРОМОВ",     "КИРИЛЛОВ",
    "МАЛЫШЕВ",    "ПАНОВ",       "МОИСЕЕВ",   "РУМЯНЦЕВ",   "АКИМОВ",   "КОНДРАТЬЕВ", "БИРЮКОВ",
    "ГОРБУНОВ",   "АНИСИМОВ",    "ЕРЁМИН",    "ТИХОМИРОВ",  "ГАЛКИН",   "ЛУКЬЯНОВ",   "МИХЕЕВ",
    "СКВОРЦОВ",   "ЮДИН",        "БЕЛОУСОВ",  "НЕСТЕРОВ",   "СИМОНОВ",  "ПРОКОФЬЕВ",  "ХАРИТОНОВ",
    "КНЯЗЕВ",     "ЦВЕТКОВ",     "ЛЕВИН",     "ВОРОНОВ",    "АКСЁНОВ",  "МАЛЬЦЕВ",    "ЛОГИНОВ",
    "ГОРШКОВ",    "САВИН",       "КРАСНОВ",   "МАЙОРОВ",    "ДЕМИДОВ",  "ЕЛИСЕЕВ",    "РЫБАКОВ",
    "САФОНОВ",    "ПЛОТНИКОВ",   "ХОХЛОВ",    "МОЛЧАНОВ",   "ИГНАТОВ",  "ЛИТВИНОВ",   "ЕРШОВ",
    "УШАКОВ",     "РЯБОВ",       "МУХИН",     "КАЛАШНИКОВ", "ЛЕОНТЬЕВ", "ЛОБАНОВ",    "КОРНЕЕВ",
    "БОРОДИН",    "ПЛАТОНОВ",    "НЕКРАСОВ",  "БОБРОВ",     "ЖДАНОВ",   "БЛИНОВ",     "МУРАВЬЁВ",
    "КРЮКОВ",     "ДРОЗДОВ",     "ЛАВРОВ",    "ЗУЕВ",       "ПЕТУХОВ",  "ЛАРИН",      "СЕРОВ",
    "ТЕРЕНТЬЕВ",  "ЗОТОВ",       "УСТИНОВ",   "ФОКИН",      "САМОЙЛОВ", "САХАРОВ",    "ШИШКИН",
    "ЧЕРКАСОВ",   "ЧИСТЯКОВ",    "НОСОВ",     "АВДЕЕВ",     "ВОРОНЦОВ", "ЗВЕРЕВ",     "СЕЛЕЗНЁВ",
    "НЕЧАЕВ",     "СЕДОВ",       "ГОЛОВИН",   "ТЕРЕХОВ",    "ШУБИН",    "ШЕВЧЕНКО",   "КОВАЛЕНКО",
    "БОНДАРЕНКО", "ТКАЧЕНКО",    "КРАВЧЕНКО", "БЕЛЫХ",      "ЧЕРНЫХ",   "СЕДЫХ",      "ВЫСОЦКИЙ",
    "ЧАЙКОВСКИЙ", "ТОЛСТОЙ",     "ТРУБЕЦКОЙ", "ЗАБОЛОЦКИЙ", "ГОРСКИЙ",  "ЛЯХ",
};

// Letters that begin Russian first names and patronymics.
constexpr const char* kInitials[] = {"А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "К", "Л",
                                     "М", "Н", "О", "П", "Р", "С", "Т", "Ф", "Э", "Ю", "Я"};

constexpr const char* kStreetsFeminine[] = {
    "САДОВАЯ",       "ЛЕСНАЯ",       "ШКОЛЬНАЯ",    "ЦЕНТРАЛЬНАЯ",  "МОЛОДЁЖНАЯ",
    "СОВЕТСКАЯ",     "НАБЕРЕЖНАЯ",   "ПОЛЕВАЯ",     "ЗАРЕЧНАЯ",     "ЗЕЛЁНАЯ",
    "НОВАЯ",         "РАБОЧАЯ",      "ЛУГОВАЯ",     "ПОЧТОВАЯ",     "ВОКЗАЛЬНАЯ",
    "КОМСОМОЛЬСКАЯ", "ПЕРВОМАЙСКАЯ", "ОКТЯБРЬСКАЯ", "ПРОЛЕТАРСКАЯ", "САДОВАЯ-КУДРИНСКАЯ",
    "МОСКОВСКАЯ",    "СТРОИТЕЛЬНАЯ", "ЗАВОДСКАЯ",   "СОЛНЕЧНАЯ",    "ВИШНЁВАЯ",
};
constexpr const char* kStreetsOfPeople[] = {
    "ЛЕНИНА",         "ГАГАРИНА",     "ПУШКИНА",           "КИРОВА",
    "ЧЕХОВА",         "ЛЕРМОНТОВА",   "ГОРЬКОГО",          "МИРА",
    "ЖУКОВА",         "СУВОРОВА",     "КУТУЗОВА",          "ЧАПАЕВА",
    "ФРУНЗЕ",         "ДЗЕРЖИНСКОГО", "МАЯКОВСКОГО",       "ГОГОЛЯ",
    "ТОЛСТОГО",       "КАРЛА МАРКСА", "ФРИДРИХА ЭНГЕЛЬСА", "8 МАРТА",
    "50 ЛЕТ ОКТЯБРЯ", "КОСМОНАВТОВ",  "СТРОИТЕЛЕЙ",        "МИЧУРИНА",
    "ТУРГЕНЕВА",
};
constexpr const char* kAvenues[] = {"МИРА",        "ЛЕНИНА",  "ПОБЕДЫ",   "СТРОИТЕЛЕЙ",
                                    "КОСМОНАВТОВ", "ОКТЯБРЯ", "ГАГАРИНА", "ЮНОСТИ"};
constexpr const char* kLanes[] = {"ТИХИЙ",   "САДОВЫЙ",  "ЗЕЛЁНЫЙ", "ШКОЛЬНЫЙ",
                                  "КРАСНЫЙ", "ПОЧТОВЫЙ", "ЛЕСНОЙ",  "БОЛЬНИЧНЫЙ"};
constexpr const char* kBoulevards[] = {"ШЕВЧЕНКО", "ГОГОЛЯ", "ПРИМОРСКИЙ", "МОЛОДЁЖНЫЙ", "ЦВЕТНОЙ"};
constexpr const char* kSquares[] = {"ЛЕНИНА", "СВОБОДЫ", "ПОБЕДЫ", "РЕВОЛЮЦИИ"};

// Kinds of institution that go by a number: "ШКОЛА №12".
constexpr const char* kNumberedKinds[] = {
    "АПТЕКА",
    "СРЕДНЯЯ ШКОЛА",
    "ШКОЛА",
    "ГИМНАЗИЯ",
    "ЛИЦЕЙ",
    "ДЕТСКИЙ САД",
    "ПОЛИКЛИНИКА",
    "ГОРОДСКАЯ БОЛЬНИЦА",
    "БИБЛИОТЕКА",
    "ОТДЕЛЕНИЕ ПОЧТОВОЙ СВЯЗИ",
    "ПОЖАРНАЯ ЧАСТЬ",
    "ОТДЕЛ ПОЛИЦИИ",
    "ЖЭК",
    "АВТОБАЗА",
    "ТИПОГРАФИЯ",
    "ОТДЕЛЕНИЕ СБЕРБАНКА",
};
// Kinds that go by a name in quotes: ООО "РОМАШКА", КАФЕ "ЧАЙКА".
constexpr const char* kCompanyKinds[] = {"ООО", "ООО", "ООО",          "ЗАО",
                                         "ОАО", "АО",  "ТОРГОВЫЙ ДОМ", "СТРАХОВАЯ КОМПАНИЯ"};
constexpr const char* kCompanyNames[] = {
    "РОМАШКА",  "ВЕКТОР",   "АЛЬЯНС",  "ПРОГРЕСС", "ТЕХНОСЕРВИС", "СТРОЙИНВЕСТ", "МЕРИДИАН",
    "ГОРИЗОНТ", "ЭЛЕКТРОН", "СИБИРЬ",  "УРАЛ",     "ОРБИТА",      "КРИСТАЛЛ",    "ФЕНИКС",
    "ИСКРА",    "СПУТНИК",  "ТРИУМФ",  "ДИАЛОГ",   "КАСКАД",      "ЭКСПРЕСС",    "ГАРАНТ",
    "РУСЬ",     "ВОЛГА",    "НАДЕЖДА", "СОЮЗ",     "ВОСХОД",      "СЕВЕР",       "ЯНТАРЬ",
};
constexpr const char* kShopKinds[] = {
    "МАГАЗИН",      "МАГАЗИН",       "КАФЕ",       "РЕСТОРАН",     "ПАРИКМАХЕРСКАЯ",
    "АТЕЛЬЕ",       "САЛОН КРАСОТЫ", "АВТОСЕРВИС", "СТОМАТОЛОГИЯ", "ГОСТИНИЦА",
    "ТУРАГЕНТСТВО", "ФИТНЕС-КЛУБ",   "ХИМЧИСТКА",  "ФОТОСТУДИЯ",   "ЦВЕТОЧНЫЙ МАГАЗИН",
};
constexpr const char* kShopNames[] = {
    "РОМАШКА",   "ВАСИЛЁК", "БЕРЁЗКА",  "РАДУГА",   "ЗАРЯ",    "ЛАДА",    "ВОЛНА",
    "ЖЕМЧУЖИНА", "УЮТ",     "ОГОНЁК",   "ВИКТОРИЯ", "ПАРУС",   "ВЕСНА",   "ЛОТОС",
    "АКВАРЕЛЬ",  "ПРЕСТИЖ", "МАГНОЛИЯ", "АЛЁНУШКА", "СКАЗКА",  "ТЕРЕМОК", "ЧАЙКА",
    "ЭЛЕГАНТ",   "У ДОМА",  "ЛАКОМКА",  "ПРОДУКТЫ", "КОЛОСОК", "ЕЛЕНА",   "ОРХИДЕЯ",
};

// Area codes with the length of the local number that goes with them.
struct AreaCode {
    const char* code;
    int digits;
};
constexpr AreaCode kAreaCodes[] = {
    {"(495)", 7},  {"(812)", 7},  {"(343)", 7},  {"(383)", 7},  {"(8452)", 6},
    {"(3452)", 6}, {"(4852)", 6}, {"(8212)", 6}, {"(4722)", 6}, {"(8182)", 6},
};

// The fixed entries that show the search rules, in the order of kRulePlaces.
const std::array<DemoEntry, std::size(DemoEntries::kRulePlaces)>& ruleEntries() {
    static const std::array<DemoEntry, std::size(DemoEntries::kRulePlaces)> entries = {{
        // Lower-case Cyrillic: a Cyrillic criterion, upper-cased, never finds it.
        {"23-45-67", "петров п.п.", "УЛ. ЛЕСНАЯ, Д. 3, КВ. 8"},
        // NULL address: never found, not even with empty criteria.
        {"34-56-78", "СИДОРОВА А.В.", std::nullopt},
        // A single quote is an ordinary character of a criterion.
        {"45-67-89", "Д'АРТАНЬЯН Ш.Б.", "УЛ. ГАСКОНСКАЯ, Д. 4, КВ. 1"},
        // Commas inside the name and the address.
        {"56-78-90", "ГОРОДСКАЯ БОЛЬНИЦА №1, ПРИЁМНОЕ ОТДЕЛЕНИЕ", "ПЕР. БОЛЬНИЧНЫЙ, Д. 1, КОРП. 2"},
        // A line break (CR LF) inside the address.
        {"67-89-01", "ООО \"ВЕКТОР\"", "УЛ. ВОКЗАЛЬНАЯ, Д. 2\r\nВХОД СО ДВОРА"},
        // Double quotes inside the name.
        {"78-90-12", "МАГАЗИН \"У ДОМА\"", "УЛ. ЦЕНТРАЛЬНАЯ, Д. 15"},
        // Latin letters, stored in mixed case: found whatever the case of the criterion.
        {"89-01-23", "Sunrise Travel", "ПР-Т МИРА, Д. 21, ОФ. 305"},
        // Ukrainian and other Cyrillic letters of the code page.
        {"90-12-34", "ЇЖАКЕВИЧ Є.І.", "УЛ. ШЕВЧЕНКО, Д. 7, КВ. 12"},
    }};
    return entries;
}

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// "1234567" as "123-45-67", "123456" as "12-34-56".
std::string grouped(const std::string& digits) {
    const std::size_t head = digits.size() - 4;
    return digits.substr(0, head) + "-" + digits.substr(head, 2) + "-" + digits.substr(head + 2);
}

std::string femaleForm(std::string_view surname) {
    const auto endsWith = [&](std::string_view suffix) { return surname.ends_with(suffix); };
    const auto stem = [&](std::string_view suffix) {
        return std::string(surname.substr(0, surname.size() - suffix.size()));
    };
    if (endsWith("ОВ") || endsWith("ЕВ") || endsWith("ЁВ") || endsWith("ИН") || endsWith("ЫН")) {
        return std::string(surname) + "А";
    }
    if (endsWith("ИЙ")) {
        return stem("ИЙ") + "АЯ";
    }
    if (endsWith("ОЙ")) {
        return stem("ОЙ") + "АЯ";
    }
    return std::string(surname); // -КО, -ЫХ, -ИХ and the like do not change
}

// ---- The database file.

// The entries in order, made on a thread of their own a few batches ahead of
// the writer: the making and the engine's inserts take about the same time,
// so the two together take little more than either. At most kQueued batches
// wait, whatever the size of the directory, and the writer hands each one
// back once written, so that its texts are freed and made again on the
// maker's thread (the allocator's cost of freeing another thread's memory
// otherwise takes as long as the rest).
class EntryBatches {
public:
    using Batch = std::vector<DemoEntry>;

    explicit EntryBatches(std::size_t entries) : m_maker([this, entries] { make(entries); }) {}
    EntryBatches(const EntryBatches&) = delete;
    EntryBatches& operator=(const EntryBatches&) = delete;
    // Stops the maker, then waits for it (m_maker's own destructor).
    ~EntryBatches() {
        {
            const std::lock_guard lock(m_mutex);
            m_abandoned = true;
        }
        m_changed.notify_all();
    }

    // The next batch in order, the previous one handed back; empty once every
    // entry was given. Rethrows a failure of the maker.
    Batch next(Batch previous) {
        std::unique_lock lock(m_mutex);
        if (!previous.empty()) {
            m_written.push_back(std::move(previous));
        }
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_done; });
        if (m_ready.empty()) {
            if (m_failure) {
                std::rethrow_exception(m_failure);
            }
            return {};
        }
        Batch batch = std::move(m_ready.front());
        m_ready.pop_front();
        m_changed.notify_all();
        return batch;
    }

private:
    static constexpr std::size_t kBatch = 4096;
    static constexpr std::size_t kQueued = 4;

    void make(std::size_t entries) noexcept {
        try {
            DemoEntries source;
            for (std::size_t made = 0; made < entries;) {
                Batch batch = reused();
                batch.resize(std::min(kBatch, entries - made));
                for (DemoEntry& entry : batch) {
                    entry = source.next();
                }
                made += batch.size();
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_ready.size() < kQueued || m_abandoned; });
                if (m_abandoned) {
                    return;
                }
                m_ready.push_back(std::move(batch));
                m_changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
        }
        const std::lock_guard lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }

    // A batch the writer handed back, or a new one.
    Batch reused() {
        const std::lock_guard lock(m_mutex);
        if (m_written.empty()) {
            return {};
        }
        Batch batch = std::move(m_written.back());
        m_written.pop_back();
        return batch;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_ready;
    std::vector<Batch> m_written;
    bool m_done = false;
    bool m_abandoned = false; // the writer gave up
    std::exception_ptr m_failure;
    std::jthread m_maker; // last: it starts once the rest is in place
};

void writeEntries(const std::filesystem::path& file, std::size_t entries) {
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate | SQLITE_OPEN_NOMUTEX);
    // The file is private until it is renamed into place, and discarded when
    // anything fails, so it needs neither a journal nor synchronous writes.
    db.exec("PRAGMA journal_mode = OFF");
    db.exec("PRAGMA synchronous = OFF");
    db.exec("BEGIN");
    db.exec("CREATE TABLE fone(numb TEXT, nam TEXT, adr TEXT)");
    {
        sqlite::Statement insert =
            db.prepare("INSERT INTO fone (numb, nam, adr) VALUES (?1, ?2, ?3)");
        EntryBatches source(entries);
        for (EntryBatches::Batch batch = source.next({}); !batch.empty();
             batch = source.next(std::move(batch))) {
            for (const DemoEntry& entry : batch) {
                insert.bindTextOrNull(1, entry.numb);
                insert.bindTextOrNull(2, entry.nam);
                insert.bindTextOrNull(3, entry.adr);
                insert.step();
                insert.reset();
            }
        }
    }
    db.exec("COMMIT");
    db.close();
}

// Removes the file when it is dropped, unless kept.
class PartialFile {
public:
    explicit PartialFile(std::filesystem::path path) : m_path(std::move(path)) { discard(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() {
        if (!m_kept) {
            discard();
        }
    }
    const std::filesystem::path& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    void discard() noexcept {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    std::filesystem::path m_path;
    bool m_kept = false;
};

} // namespace

std::uint64_t DemoEntries::random() {
    // splitmix64: the same numbers on every platform and library.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

DemoEntry DemoEntries::next() {
    const std::size_t index = m_index++;
    for (std::size_t rule = 0; rule < std::size(kRulePlaces); ++rule) {
        if (kRulePlaces[rule] == index) {
            return ruleEntry(rule);
        }
    }
    return below(4) == 0 ? organisation() : person();
}

DemoEntry DemoEntries::person() {
    return {phoneNumber(), personName(), homeAddress()};
}

DemoEntry DemoEntries::organisation() {
    const std::uint64_t form = below(10);
    std::string name;
    if (form < 4) {
        name = std::string(pick(kNumberedKinds)) + " №" + number(1 + below(120));
    } else if (form < 6) {
        name = std::string(pick(kCompanyKinds)) + " \"" + pick(kCompanyNames) + "\"";
    } else if (form < 9) {
        name = std::string(pick(kShopKinds)) + " \"" + pick(kShopNames) + "\"";
    } else {
        name = "ИП " + personName();
    }
    return {phoneNumber(), std::move(name), officeAddress()};
}

std::string DemoEntries::personName() {
    std::string surname = pick(kSurnames);
    if (below(2) == 0) {
        surname = femaleForm(surname);
    }
    return surname + " " + pick(kInitials) + "." + pick(kInitials) + ".";
}

std::string DemoEntries::phoneNumber() {
    const std::uint64_t form = below(20);
    if (form == 0) { // a mobile number: 8-9XX-XXX-XX-XX
        std::string digits = "9" + number(10 + below(90));
        for (int d = 0; d < 7; ++d) {
            digits += static_cast<char>('0' + below(10));
        }
        return "8-" + digits.substr(0, 3) + "-" + grouped(digits.substr(3));
    }
    auto local = [this](int digits) {
        std::string text(1, static_cast<char>('1' + below(9))); // no leading zero
        for (int d = 1; d < digits; ++d) {
            text += static_cast<char>('0' + below(10));
        }
        return grouped(text);
    };
    if (form < 4) {
        const AreaCode& area = kAreaCodes[below(std::size(kAreaCodes))];
        return std::string(area.code) + " " + local(area.digits);
    }
    return local(6);
}

std::string DemoEntries::street() {
    const std::uint64_t kind = below(20);
    if (kind < 8) {
        return std::string("УЛ. ") + pick(kStreetsFeminine);
    }
    if (kind < 14) {
        return std::string("УЛ. ") + pick(kStreetsOfPeople);
    }
    if (kind < 16) {
        return std::string("ПР-Т ") + pick(kAvenues);
    }
    if (kind < 18) {
        return std::string("ПЕР. ") + pick(kLanes);
    }
    if (kind < 19) {
        return std::string("Б-Р ") + pick(kBoulevards);
    }
    return std::string("ПЛ. ") + pick(kSquares);
}

std::string DemoEntries::homeAddress() {
    std::string address = street() + ", Д. " + number(1 + below(150));
    const std::uint64_t form = below(20);
    if (form == 0) {
        address += "А";
    } else if (form == 1) {
        address += ", КОРП. " + number(1 + below(4));
    }
    if (below(10) != 0) { // most live in flats, a few in houses of their own
        address += ", КВ. " + number(1 + below(300));
    }
    return address;
}

std::string DemoEntries::officeAddress() {
    std::string address = street() + ", Д. " + number(1 + below(150));
    if (below(3) == 0) {
        address += ", ОФ. " + number(1 + below(400));
    }
    return address;
}

DemoEntry ruleEntry(std::size_t rule) {
    return ruleEntries().at(rule);
}

void writeDemoDirectory(const std::filesystem::path& path, std::size_t entries, bool overwrite) {
    std::error_code error;
    const bool exists = std::filesystem::symlink_status(path, error).type() !=
                        std::filesystem::file_type::not_found;
    if (exists && !overwrite) {
        throw DemoFileExists("demo directory: " + path.string() + " already exists");
    }
    PartialFile part(path.string() + ".part");
    try {
        writeEntries(part.path(), entries);
    } catch (const SqlError& error) {
        throw SqlError("demo directory: " + part.path().string() + ": " + error.what());
    }
    std::filesystem::rename(part.path(), path, error);
    if (error) {
        throw Error("demo directory: cannot rename " + part.path().string() + " to " +
                    path.string() + ": " + error.message());
    }
    part.keep();
}

} // namespace kalivor::tools
