// Writes the seed files that the project's own writers make into tests/fuzz/corpus/<target>/ (scripts/fuzz
// --seeds): a few valid files of each format, and each cut short. Hand-made seeds sit beside them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "app/sync/engine/MVNEventMigrator.h"
#include "app/sync/engine/MVNPropertyChangeValue.h"
#include "platform/data/Context.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Zip.h"
#include "platform/graphics/ColorArchive.h"
#include "platform/graphics/Exif.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/fuzz/StoreFuzzSupport.h"

namespace {

using foundation::Array;
using foundation::Date;
using foundation::Dictionary;
using foundation::Value;

// Set once in main before the first writer runs; put starts every path with it.
std::string gCorpus;

// Makes the target's folder when needed and replaces a file of the same name, so a second run
// renews the seeds. Only that folder is made, so the name must not contain further folders.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
    const std::string folder = gCorpus + "/" + target;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}

// The file and its first half, which every reader must refuse or read in part without harm.
void putWithCut(const std::string& target, const std::string& name, const std::string& bytes) {
    put(target, name, bytes);
    // The half is rounded down, so 5 bytes leave 2. The suffix goes behind the extension, as in
    // "small.jpg-cut".
    put(target, name + "-cut", bytes.substr(0, bytes.size() / 2));
}

// Copies by iterator range rather than as a C string, so zero bytes inside binary formats are
// kept.
template <class Container>
std::string text(const Container& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A writer that fails here is a fault of the seeds themselves.
template <class T>
std::string text(const std::optional<T>& bytes) {
    if (!bytes) {
        std::fprintf(stderr, "seeds: a writer failed\n");
        std::abort();
    }
    // The unwrapped value goes to the container overload above, so callers can pass a writer's
    // result directly whether or not it is optional.
    return text(*bytes);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The shared sample for the property list, JSON and archive seeds; callers remove the entries that
// do not suit their format. Besides plain values it has the edges: text with XML's special
// characters, an integer that needs 64 bits, a real without a fraction, a date with a negative
// fraction, and one 63114076800 seconds, about 2000 years, before the reference date.
Value everyKind() {
    // A dictionary whose one key is CF$UID is how a keyed archive's reference looks in an XML
    // property list, so this entry tests data that resembles a reference.
    Dictionary inner{{"CF$UID", Value(3)}};
    return Value(Dictionary{
        {"text", Value("Grüße, \"quoted\" & <tagged>")},
        {"empty", Value("")},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"small", Value(-7)},
        {"large", Value(int64_t(1) << 62)},
        {"real", Value(0.1)},
        {"whole real", Value(233.0)},
        {"date", Value(Date::fromReferenceInterval(-1.5))},
        {"old date", Value(Date::fromReferenceInterval(-63114076800.0))},
        {"data", Value(foundation::Bytes{0, 1, 2, 255})},
        {"list", Value(Array{Value(1), Value("two"), Value(Array{}), Value(Dictionary{})})},
        {"uid", Value(inner)},
    });
}

// Wraps the string from the inside out, one array a round: depth 2 gives [["bottom"]] and depth 0
// the bare string.
Value deeplyNested(int depth) {
    Value value("bottom");
    for (int i = 0; i < depth; ++i) value = Value(Array{value});
    return value;
}

void propertyLists() {
    const std::vector<std::pair<std::string, Value>> values = {
        {"every-kind", everyKind()},
        {"list", Value(Array{Value(1), Value(2.5), Value("x")})},
        {"nested", deeplyNested(40)},
        {"string", Value("only a string")},
    };
    // Found by the fuzzer: a date of the year -41, which the XML form cannot hold (kept in binary only).
    put("plist", "regress-date-before-year-0.bplist",
        text(foundation::dataFromPropertyList(Value(Date::fromReferenceInterval(-64424509341.5)),
                                              foundation::PropertyListFormat::Binary)));
    // Each value is written in both forms, whole and cut, so the four values make sixteen files.
    for (const auto& [name, value] : values) {
        putWithCut("plist", name + ".xml", text(foundation::dataFromPropertyList(value, foundation::PropertyListFormat::XML)));
        putWithCut("plist", name + ".bplist",
                   text(foundation::dataFromPropertyList(value, foundation::PropertyListFormat::Binary)));
    }
}

void json() {
    Value document = everyKind();
    // The pointer leads into document itself, so the edits below change what is written.
    auto* entries = document.asDictionary();
    // JSON has no type for dates or raw bytes, so these three entries go before the writer sees
    // the value.
    entries->remove("date");
    entries->remove("old date");
    entries->remove("data");
    entries->set("nothing", Value());
    putWithCut("json", "every-kind.json", *foundation::jsonStringWithObject(document, true));
    putWithCut("json", "compact.json", *foundation::jsonStringWithObject(document, false));
    put("json", "nested.json", *foundation::jsonStringWithObject(deeplyNested(60)));
    // Written by hand to hold numbers at the edges: the largest and smallest signed 64-bit
    // integers, then 2^64, which no 64-bit integer holds. The last one needs all 17 digits to read
    // back as the same double.
    put("json", "numbers.json", "[0, -0, 1e308, -1.5e-300, 9223372036854775807, -9223372036854775808, "
                                "18446744073709551616, 0.30000000000000004]");
    put("json", "escapes.json", R"(["\u00e9\ud83d\ude00\n\t\"\\\/", "\u0000"])");
}

// Of the fuzz target's class "Node".
class SeedNode : public foundation::KeyedArchivable {
public:
    // The archive stores this name in place of the C++ type's, so it must stay equal to the name
    // the target's class goes by.
    std::string archiveClassName() const override { return "Node"; }
    // child and color are written only when set, while children is written even when empty. The
    // seeds therefore hold nodes with and without the optional keys.
    void encodeWithCoder(foundation::KeyedEncoder& coder) const override {
        coder.encodeBool("flag", true);
        coder.encodeInteger("count", count);
        coder.encodeDouble("ratio", 0.25);
        coder.encodeValue("value", value);
        if (child) coder.encodeObject("child", child);
        coder.encodeObjects("children", children);
        if (color) coder.encodeObject("color", color);
    }
    int64_t count = 0;
    Value value;
    // The node borrows child, the entries of children and color. They must stay alive until the
    // archiver has finished, which archives() ensures by keeping them all as locals.
    const SeedNode* child = nullptr;
    std::vector<const foundation::KeyedArchivable*> children;
    const graphics::ArchivedColor* color = nullptr;
};

// Builds a graph rather than a tree: root reaches shared, root and shared both reach leaf, and
// root and leaf use the same colour. The reader thus meets objects that are referred to from
// several places.
void archives() {
    graphics::ArchivedColor red(graphics::Color(1, 0, 0, 0.5));
    SeedNode leaf;
    leaf.count = 3;
    leaf.value = Value("leaf");
    leaf.color = &red;
    SeedNode shared;
    shared.value = everyKind();
    shared.value.asDictionary()->remove("uid");  // a stored value must not read as a reference
    shared.child = &leaf;
    SeedNode root;
    root.count = -1;
    root.value = Value(Array{Value(1), Value("x")});
    root.child = &shared;
    // shared stands twice in this list and is the child as well, so three references from root
    // lead to one object.
    root.children = {&shared, &leaf, &shared};
    root.color = &red;
    putWithCut("archive", "graph.archive", text(foundation::KeyedArchiver::archivedData(root)));
    put("archive", "leaf.archive", text(foundation::KeyedArchiver::archivedData(leaf)));
    putWithCut("archive", "color.archive", text(graphics::archivedColor(graphics::Color(0.2, 0.4, 0.6, 1))));
}

// Makes a pattern of four bytes a pixel with the colours already multiplied by alpha. With
// transparent set, alpha grows from left to right: at width 9, column 4 gets 4 * 255 / 9 = 113,
// and its first byte is 28 * 113 / 255 = 12.
graphics::Image testImage(int width, int height, bool transparent) {
    // The cast comes first so that the product is worked out in size_t rather than int.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
            const std::uint8_t alpha = transparent ? std::uint8_t(x * 255 / width) : 255;
            // Before the alpha is applied, x * 7 and y * 5 must stay within 255 or the byte wraps.
            // This holds up to column 36 and row 51, well beyond the sizes used here.
            p[0] = std::uint8_t(x * 7 * alpha / 255);
            p[1] = std::uint8_t(y * 5 * alpha / 255);
            p[2] = std::uint8_t((x ^ y) * alpha / 255);
            p[3] = alpha;
        }
    return graphics::Image::fromPixels(width, height, width * 4, pixels);
}

// JPEG kinds our encoder does not write (progressive, grey, CMYK, restart markers, no subsampling), straight
// from libjpeg, so the decoder's other paths have seeds too.
std::string libjpegFile(J_COLOR_SPACE space, int components, bool progressive, int restartRows, int width = 20,
                        int height = 10) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, which is why no call below
    // is tested.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the memory itself and leaves it to the
    // caller to free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // Reads the input colour space, so that must be set by now. It also resets the other
    // parameters, so quality, progression, restarts and sampling have to come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    // Counts rows of coded blocks; 0 means no restart markers. The 24-line image without
    // subsampling has three rows of 8 lines, so a value of 1 puts two markers between them.
    cinfo.restart_in_rows = restartRows;
    // The defaults keep colour at half the resolution each way by giving the first component
    // factors of 2. Setting them to 1 stores all three components in full.
    if (components == 3 && !progressive) {
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(std::size_t(width) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 13 + cinfo.next_scanline * 7);
        JSAMPROW rows[1] = {row.data()};
        // This call advances next_scanline, which is what ends the loop.
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // buffer and size are final only after jpeg_finish_compress, and the copy must be made before
    // the free below.
    std::string file(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return file;
}

void images() {
    putWithCut("image", "progressive.jpg", libjpegFile(JCS_RGB, 3, true, 0));
    put("image", "gray.jpg", libjpegFile(JCS_GRAYSCALE, 1, false, 0));
    put("image", "cmyk.jpg", libjpegFile(JCS_CMYK, 4, false, 0, 8, 8));
    put("image", "restarts-444.jpg", libjpegFile(JCS_RGB, 3, false, 1, 16, 24));
    const auto opaque = testImage(16, 12, false);
    putWithCut("image", "small.jpg", text(graphics::encodeJPEG(opaque, 0.99)));
    putWithCut("image", "small.png", text(graphics::encodePNG(testImage(9, 7, true))));
    // The same pixels as the opaque image, given the orientation Right. The encoded file goes to
    // both the image and the exif target.
    const auto turned = graphics::Image::fromPixels(16, 12, 16 * 4, std::vector<std::uint8_t>(
                                                        opaque.data(), opaque.data() + 16 * 12 * 4),
                                                    1, graphics::ImageOrientation::Right);
    const std::string turnedJPEG = text(graphics::encodeJPEG(turned, 0.5));
    put("image", "turned.jpg", turnedJPEG);
    put("exif", "turned.jpg", turnedJPEG);
    // EXIF numbers its orientations 1 to 8, so the loop covers them all. These seeds are the bare
    // segments, with no image around them.
    for (int orientation = 1; orientation <= 8; ++orientation)
        put("exif", "segment-" + std::to_string(orientation),
            text(graphics::exifSegmentForOrientation(static_cast<graphics::ImageOrientation>(orientation))));
}

// A store of the test model with something of every kind in it, through a coordinator as the app makes one.
void stores() {
    const auto model = fuzz::storeTestModel();
    // The process id keeps runs side by side apart. settings() builds the same name, so the folder
    // must be gone before that function starts, as the removal at the end here sees to.
    const std::string folder = std::filesystem::temp_directory_path() / ("mooddiary-seeds-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Both store types get the same objects, so their seeds differ in file format and not in
    // content.
    for (const char* type : {data::kBinaryStoreType, data::kSQLiteStoreType}) {
        const std::string path = folder + "/store-" + type;
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        if (!coordinator->addPersistentStore(type, path, {}, &error)) {
            std::fprintf(stderr, "seeds: %s\n", error.localizedDescription().c_str());
            std::exit(1);
        }
        auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
        // The context needs its coordinator before the first insertion, since the entity names are
        // looked up in the coordinator's model.
        context->setPersistentStoreCoordinator(coordinator);
        auto record = context->insertNewObject("Record");
        record->setValueForKey("uid", "first");
        record->setValueForKey("date", Date::fromReferenceInterval(1234.5));
        record->setValueForKey("level", 7);
        record->setValueForKey("flagged", true);
        record->setValueForKey("weight", 0.5);
        record->setValueForKey("blob", foundation::Bytes{1, 2, 3});
        record->setValueForKey("extras", Value(Dictionary{{"a", Value(1)}}));
        auto detail = context->insertNewObject("Detail");
        detail->setValueForKey("note", "a note");
        detail->setObjectForKey("record", record);
        auto label = context->insertNewObject("Label");
        label->setValueForKey("name", "work");
        label->addObjectForKey("records", record);
        auto task = context->insertNewObject("Task");
        auto photo = context->insertNewObject("Photo");
        // 2^40 does not fit in 32 bits, so the stored size needs the wide integer form.
        photo->setValueForKey("size", int64_t(1) << 40);
        task->setObjectsForKey("children", {photo});
        if (!context->save(&error)) {
            std::fprintf(stderr, "seeds: %s\n", error.localizedDescription().c_str());
            std::exit(1);
        }
        // The objects reach the file with the save above, so it can be read only from here on.
        const std::string file = readAll(path);
        // The std::string makes this a comparison of contents; two const char pointers would be
        // compared by address. In the binary branch the last 32 bytes are the digest, and the
        // metadata target gets the file both with and without them.
        if (std::string(type) == data::kBinaryStoreType) {
            // The body without its digest, which the store target adds itself.
            putWithCut("binarystore", "store.body", file.substr(0, file.size() - 32));
            put("metadata", "store.binary", file);
            put("metadata", "store.body", file.substr(0, file.size() - 32));
        } else {
            putWithCut("metadata", "store.sqlite", file);
        }
    }
    // An empty store as a new one is written.
    {
        // No context and no save here: adding the store is enough to have its file written.
        const std::string path = folder + "/empty";
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        coordinator->addPersistentStore(data::kBinaryStoreType, path, {}, &error);
        const std::string file = readAll(path);
        put("binarystore", "empty.body", file.substr(0, file.size() - 32));
    }
    std::filesystem::remove_all(folder);
}

void levels(const std::string& resources) {
    // The list that ships with the app serves as the valid sample. The steps below rely on it
    // being a property list whose root is an array with at least one entry.
    const std::string bundled = readAll(resources + "/mood.plist");
    putWithCut("levels", "bundled.plist", bundled);
    auto list = foundation::propertyListFromData(bundled);
    put("levels", "bundled.bplist", text(foundation::dataFromPropertyList(*list, foundation::PropertyListFormat::Binary)));
    // A copy, so removing its last entry leaves the parsed list as it was. The seed tests a list
    // that is well formed but one level short.
    Array shorter = *list->asArray();
    shorter.pop_back();
    put("levels", "nine.plist", *foundation::xmlStringFromPropertyList(Value(shorter)));
}

void settings() {
    const std::string folder = std::filesystem::temp_directory_path() / ("mooddiary-seeds-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/settings.plist";
    {
        // The inner scope ends the object's life before the file is read back, and synchronize has
        // written the values by then.
        foundation::UserDefaults defaults(path);
        defaults.setBool("graphSmoothed", true);
        defaults.setInteger("launchCount", 12);
        defaults.setDouble("scale", 2.5);
        defaults.setObject("name", Value("Tarvi"));
        // The quarter second is there to show whether the file keeps fractions of a date.
        defaults.setObject("opened", Value(Date::fromReferenceInterval(800000000.25)));
        // The colour is stored as archived data, so this seed carries one format inside another.
        defaults.setObject("color", Value(*graphics::archivedColor(graphics::Color(0.1, 0.2, 0.3, 1))));
        defaults.setObject("recent", Value(Array{Value("a"), Value("b")}));
        defaults.synchronize();
    }
    putWithCut("settings", "settings.plist", readAll(path));
    std::filesystem::remove_all(folder);

    // The keychain's file holds items in this form; the file keychain writes it the same way.
    Array items;
    // Two items that share service and label and differ in account, so a reader has to tell them
    // apart by account.
    for (const char* account : {"Tarvessa", "SecretKey"})
        items.push_back(Value(Dictionary{{"service", Value("Tarvessa")},
                                         {"account", Value(account)},
                                         {"label", Value("Tarvessa")},
                                         {"value", Value(foundation::Bytes{'p', 'b', 'k', 'd', 'f', '2'})}}));
    putWithCut("keychain", "keychain.plist", *foundation::xmlStringFromPropertyList(Value(items)));
    put("keychain", "keychain.bplist", text(foundation::dataFromPropertyList(Value(items), foundation::PropertyListFormat::Binary)));
}

// The values of object changes as the engine archives them: one of each kind, and none.
void changeValues() {
    // Every sample starts with just a kind and a property name. The lines below then fill in the
    // fields that belong to that kind.
    auto value = [](int64_t type, const char* name) { return std::make_shared<MVNPropertyChangeValue>(type, name); };
    auto attribute = value(MVNPropertyChangeValue::Attribute, "comment");
    attribute->value = Value("a note");
    auto file = value(MVNPropertyChangeValue::Attribute, "photoData");
    // An attribute that names a file in place of carrying a value.
    file->filename = "0123456789abcdef01234567.jpg";
    auto toOne = value(MVNPropertyChangeValue::ToOne, "moodDescription");
    toOne->relatedIdentifier = MVNIdentifier("6F1C2D3E-0000-4000-8000-000000000001");
    auto toMany = value(MVNPropertyChangeValue::ToMany, "moodTags");
    toMany->addedIdentifiers = MVNIdentifierSet{"work", "sleep"};
    toMany->removedIdentifiers = MVNIdentifierSet{"gym"};
    auto ordered = value(MVNPropertyChangeValue::OrderedToMany, "parts");
    ordered->addedIdentifiers = MVNIdentifierSet{"x", "y"};
    // A set that is present but has no members, unlike the fields the other samples leave
    // untouched.
    ordered->removedIdentifiers = MVNIdentifierSet{};
    // The key is the position and the value the identifier: "x" at 0 and "y" at 1, the two
    // identifiers added above.
    ordered->movedIdentifiersByIndex = std::map<int64_t, MVNIdentifier>{{0, "x"}, {1, "y"}};
    // Has a kind and a name but neither value nor filename, the "none" of the comment above.
    auto bare = value(MVNPropertyChangeValue::Attribute, "date");
    putWithCut("changevalues", "kinds.archive",
               text(MVNPropertyChangeValue::archivedData({attribute, file, toOne, toMany, ordered, bare})));
    put("changevalues", "empty.archive", text(MVNPropertyChangeValue::archivedData({})));
}

// Event files as the migrator writes them, under the one name the event-file target lets in, and names of
// each form for the name parser.
void eventFiles() {
    const std::string store = "AAAAAAAA-1111-2222-3333-444444444444";
    const std::string scratch = std::filesystem::temp_directory_path().string() + "/mooddiary-seeds-events";
    // The path is the same on each run, so what an earlier run left has to go before a store is
    // made there.
    std::filesystem::remove_all(scratch);
    ::setenv("MOODDIARY_RESOURCES", MOODDIARY_SOURCE_DIR "/resources", 1);
    MVNEventStoreEnvironment environment;
    environment.mainQueue = foundation::Queue::makeSerial("seeds.events");
    auto events = MVNEventStore::make("MainStore", scratch, environment);
    foundation::Error error;
    if (!events || !events->prepareNewEventStore(&error)) return;
    events->setPersistentStoreIdentifier(store);
    auto context = events->managedObjectContext();
    // performAndWait returns after the block has run, so the block may capture locals by reference
    // and the event is saved before the migration starts.
    context->performAndWait([&] {
        auto event = context->insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
        event->setType(MVNStoreModificationEventTypeSave);
        event->setGlobalCount(1);
        event->setTimestamp(1000);
        event->setModelVersion(std::string("<plist/>"));
        // Revision number 1 is what migrateLocalEventWithRevision asks for below, under the
        // identifier given to the event store above; the numbers have to agree.
        MVNEventRevision::makeEventRevision(store, 1, *context)->setObjectForKey("storeModificationEvent", event);
        // Records that the event was made knowing another store at revision 4, so the seed has a
        // revision set that is not empty.
        MVNRevisionSet others;
        others.addRevision(MVNRevision("BBBBBBBB-1111-2222-3333-444444444444", 4));
        event->setRevisionSetOfOtherStoresAtCreation(others);
        // Each round makes its own global identifier and one change that points to it, so the
        // event ends up with two changes on two records.
        for (const char* record : {"rec-1", "rec-2"}) {
            auto gid = context->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
            gid->setNameOfEntity("MoodRecord");
            gid->setGlobalIdentifier(record);
            auto change = context->insert<MVNObjectChange>("MVNObjectChange");
            change->setType(MVNObjectChangeTypeUpdate);
            change->setNameOfEntity("MoodRecord");
            change->setGlobalIdentifier(gid);
            change->setStoreModificationEvent(event);
            // One change carries both forms an attribute may take: a value for level and a file
            // name for photoData.
            auto level = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "level");
            level->value = Value(int64_t{3});
            auto photo = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "photoData");
            photo->filename = "0123456789abcdef01234567.jpg";
            change->setPropertyChangeValues({level, photo});
        }
        context->save(&error);
    });
    const std::string file = scratch + "/save.mvnevent";
    // The migration reports its end through a callback, and the promise turns that into a wait.
    // The callback holds it by reference, so the wait must end before this function does.
    std::promise<void> written;
    MVNEventMigrator(events).migrateLocalEventWithRevision(1, file, {200, 300}, [&](auto) { written.set_value(); });
    written.get_future().wait();
    std::ifstream in(file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // Leaves off the last 32 bytes, as stores() does. The test on the length keeps the unsigned
    // subtraction from wrapping.
    if (bytes.size() > 32) putWithCut("eventfile", "save.body", bytes.substr(0, bytes.size() - 32));
    // The event store is taken down before the folder holding its files is removed.
    events->dismantle();
    std::filesystem::remove_all(scratch);

    // In these seeds the name is the content of the file; the second argument only labels the
    // seed.
    put("eventname", "save", "12_" + store + "_7.mvnevent");
    put("eventname", "baseline", "3_E1E1E1E1-0000-1111-2222-333344445555_AAAAAAAA.mvnevent");
    put("eventname", "old-baseline", "5_E1E1E1E1-0000-1111-2222-333344445555.mvnevent");
    put("eventname", "conflict", "12_S_7.sync-conflict-20240101-123456-ABCDEFG.mvnevent");
    put("eventname", "eight-digits", "4_" + store + "_12345678.mvnevent");
    // Has ../ in the middle field, so the parser meets path separators where an identifier
    // belongs.
    put("eventname", "traversal", "12_../../Library_7.mvnevent");
    put("eventname", "four-parts", "a_b_c_d.mvnevent");
    // Both numbers lie beyond the 64-bit range, one on each side, so reading them as integers must
    // overflow.
    put("eventname", "huge-count", "99999999999999999999999_S_-99999999999999999999.mvnevent");
}


// Archives of a backup's shape: payloads deflated at level 1, a photo, one stored entry, an empty archive.
void zips() {
    const std::string image = "/imageStore/0123456789abcdef01234567.jpg";
    // Builds an archive in memory, with one level for all its entries: 0 stores them as they are,
    // 1 deflates them. A refused entry or a failed close aborts, so no broken archive is passed
    // off as valid.
    auto archive = [](const std::vector<std::pair<std::string, std::string>>& entries, int level) {
        auto writer = foundation::ZipWriter::inMemory();
        for (const auto& [name, contents] : entries)
            if (!writer->addEntry(name, contents, Date(), level)) std::abort();
        // A zip's central directory comes after the last entry and is written on closing, so the
        // contents are complete only then.
        if (!writer->close()) std::abort();
        return writer->contents();
    };
    // In the raw literal \n stays two characters, a JSON escape, and does not become a line break.
    const std::string json =
        R"([{"date":"2026-12-01 01:05:00 PM","moodLevel":7,"moodDescription":{"comment":"Line\none #walk",)"
        R"("latitude":"0","longitude":"24.9384","wasEdited":0},"moodTags":[{"tagName":"walk","frequency":1,)"
        R"("cachedLevelSum":7}]}])";
    // The names start with a slash here and do not in the stored archive below, so both spellings
    // have a seed. The photo is 3000 equal bytes, which deflate to very little.
    putWithCut("zip", "backup", archive({{"/backup.json", json},
                                         {"/moods.json", "[]"},
                                         {"/reminders.json", text(foundation::xmlStringFromPropertyList(Value(Array{})))},
                                         {image, std::string(3000, '\xff')}},
                                        1));
    // The name ending in a slash with empty contents is how a zip lists a folder.
    putWithCut("zip", "stored", archive({{"backup.json", json}, {"imageStore/", ""}}, 0));
    put("zip", "empty", archive({}, 1));
}

// The payload files, each after the byte that picks its check: 0 "backup.json", 1 "moods.json",
// 2 "colors.json", 3 "reminders.json", 4 "emotions.xml".
void payloads() {
    // The kind goes in as the byte's value, not as a digit. std::string(1, kind) keeps it even
    // when it is 0, where a C string would end at once.
    auto payload = [](char kind, const std::string& name, const std::string& bytes) {
        put("payload", name, std::string(1, kind) + bytes);
    };
    // Three entries with less and less in them: a full one, one whose description holds just
    // wasEdited, and one with only a level. The first comment also carries escaped quotes, a
    // backslash, a tab and a carriage return.
    payload(0, "entries",
            R"([{"date":"2026-12-01 01:05:00 PM","moodLevel":7,"moodDescription":{"comment":"a \"b\"\\ #Walk\tc\rd",)"
            R"("thumbName":"0123456789abcdef01234567.jpg","photoName":"89abcdef0123456789abcdef.jpg",)"
            R"("latitude":"0","longitude":"24.9384","wasEdited":0},"moodTags":[{"tagName":"Walk","frequency":2,)"
            R"("cachedLevelSum":10},{"tagName":"sleep","frequency":1,"cachedLevelSum":3}]},)"
            R"({"date":"2026-10-25 03:30:00 AM","moodLevel":3,"moodDescription":{"wasEdited":1}},{"moodLevel":10}])");
    // An ordinary literal, so \n is a real line feed inside the JSON string. Strict JSON allows it
    // only as an escape.
    payload(0, "raw-line-feed", "[{\"moodLevel\":5,\"moodDescription\":{\"comment\":\"one\ntwo\"}}]");
    // Builds ten levels, with a comma before each but the first. The first colour component is i *
    // 25, from 0 to 225, so it stays within a byte.
    std::string levels = "[";
    for (int i = 0; i < 10; ++i)
        levels += std::string(i ? "," : "") + "{\"text\":\"Level " + std::to_string(i + 1) + "\",\"color1\":[" +
                  std::to_string(i * 25) + ",128,255]}";
    payload(1, "moods", levels + "]");
    // Three colours of three components; the last mixes whole numbers with a fraction, so a reader
    // has to accept both for a component.
    payload(2, "colors", text(foundation::xmlStringFromPropertyList(Value(Array{
                             Value::array({0.25, 0.5, 0.75}), Value::array({0.1, 0.2, 0.3}), Value::array({1, 0, 0.5})}))));
    // One reminder with every field filled in, mixing a date, booleans, an integer and strings.
    Dictionary reminder{{"date", Value(Date::fromReferenceInterval(818000000))}, {"on", Value(true)}, {"isPeriodic", Value(true)},
                        {"isRandom", Value(false)}, {"reminderCount", Value(3)}, {"reminderText", Value("How are you?")},
                        {"kSoundFilenameKey", Value("Default.mp3")}};
    payload(3, "reminders", text(foundation::xmlStringFromPropertyList(Value(Array{Value(reminder)}))));
    payload(4, "emotions", text(foundation::xmlStringFromPropertyList(Value::array({"happy", "calm", "tired"}))));
}

}  // namespace

// Takes the corpus folder as its one argument and returns 2 on wrong usage. A store that cannot be
// made or saved ends the run with status 1, and the writers after it do not run.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }
    // Has to come before the first writer, as put builds its paths from it.
    gCorpus = argv[1];
    propertyLists();
    json();
    archives();
    images();
    stores();
    levels(MOODDIARY_SOURCE_DIR "/resources");
    settings();
    changeValues();
    eventFiles();
    zips();
    payloads();
    return 0;
}
