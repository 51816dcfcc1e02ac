/*
 * Turns a negative 32-bit operating system error code into one line of text. osErrorText cuts the
 * code into bit fields, writes severity, owner and object type, and picks the list of known
 * objects for that type. appendObject then looks up the object and its error number, falling back
 * to appendGeneric, which spells the id in characters, when the object is not listed. All pieces
 * are appended to one shared buffer, and the pointer handed out refers to it, so a caller must use
 * or copy the text before the next call.
 */
#include "3do/platform/os_error.h"

#include <iterator>

#include "acore/astring.h"

namespace {

// One error of a single object. Tables of these are searched by number, so they may have gaps and
// need no order; if a number stood twice, the first would win.
struct errorEntry {
    int number;
    const char *text;
};

// Indexed directly by error number, 1 to 25, so the position of each line is its meaning:
// inserting or removing one in the middle shifts all that follow. Slot 0 holds no text and
// appendStandard never reads it.
const char *const standardErrors[] = {
    nullptr,
    "undefined Item passed in",
    "undefined tag",
    "bad value in tagarg list",
    "attempt to do privileged op by nonpriv task",
    "Item with that name not found",
    "insufficient memory to complete",
    "Bad SubType for this Folio/Cmd",
    "Evil OS error, should not occur!",
    "ptr/range is illegal for this task",
    "operation aborted",
    "Bad Unit field in IOReq",
    "Bad Command field in IOReq",
    "Bad field in IOReq",
    "Bad Name for Item",
    "IO in progress for this IOReq",
    "Function not supported in this rev",
    "IO terminated but incomplete (bytes left over)",
    "Attempt to manipulate object not owned by task",
    "Device is off-line and inaccessible",
    "I/O error due to device/hardware trouble",
    "I/O error due to media (e.g. scratched CD)",
    "Physical/logical end of medium or file",
    "I/O error due to illegal operation or parameters",
    "No signals available",
    "Required HW isn't available",
};

const errorEntry fileSystemErrors[] = {
    {1, "ER_Fs_NoFile"},      {2, "ER_Fs_NotADirectory"},  {3, "ER_Fs_NoFileSystem"},
    {4, "ER_Fs_BadName"},     {5, "ER_Fs_MediaError"},     {6, "ER_Fs_Offline"},
    {7, "ER_Fs_DeviceError"}, {8, "ER_Fs_ParamError"},     {9, "ER_Fs_NoSpace"},
    {10, "ER_Fs_Damaged"},    {11, "ER_Fs_Busy"},          {12, "ER_FS_DuplicateFile"},
    {13, "ER_FS_ReadOnly"},   {14, "ER_Fs_DuplicateLink"}, {15, "ER_Fs_CircularLink"},
    {16, "ER_Fs_LAST"},
};

// Number 2 has no entry and therefore comes out as an unknown code.
const errorEntry kernelErrors[] = {
    {1, "No such Folio for _type_"},
    {3, "couldn't extend task resource table"},
    {4, "DriverItem is not valid"},
    {5, "Item is not opened by you"},
    {6, "Item Table Full"},
    {7, "Bad Command for ControlMem"},
    {8, "Out of signals"},
    {9, "Msg already sent"},
    {10, "No Reply Port in Msg"},
    {11, "size less than min or grtr than max"},
    {12, "Bad Priority for SetItemPri"},
    {13, "illegal operation for thread"},
    {14, "bad quanta size request"},
    {15, "bad stack size request"},
    {16, "No more hardware timers"},
    {17, "Can't open that item"},
    {18, "RSA failed in CreateTask"},
    {19, "No Devices on Expansion Bus"},
    {20, "Too many Devices on Expansion Bus"},
    {21, "Reply needed in this call"},
    {22, "attempt to use an unallocated signal"},
    {23, "arg to LockItem is bad"},
    {24, "Bad AIF Header detected creating task"},
    {25, "Can't transfer ownership"},
    {26, "Can't delete because there are still openers"},
    {27, "A unique item of same type & name already exists"},
    {28, "A bad exit status; reserved for system use"},
    {29, "The task got killed"},
};

const errorEntry audioErrors[] = {
    {1, "BADFILENAME"},
    {2, "NOFIFO"},
    {3, "NOSAMPLE"},
    {4, "No knobs defined for this instrument."},
    {5, "Named thing not found."},
    {6, "Item not attached to instrument."},
    {7, "Bad calculation type for converting knob value. Bad OFX file."},
    {8, "Knob connected to illegal resource. Bad OFX file."},
    {9, "BADFILEIO"},
    {10, "External reference in instrument not satisfied."},
    {11, "Illegal Audio Resource type. Bad OFX file."},
    {12, "Relocation Resource type out of bounds. Bad OFX file."},
    {13, "DSPP Code Relocation error. Bad OFX file."},
    {14, "Illegal Resource Attribute. OFX file error."},
    {15, "Item is still in use or attached."},
    {16, "Already freed or detached."},
    {17, "Too many Markers in AIFF file."},
    {18, "General OFX File error."},
    {19, "Could not allocate Audio Resource."},
    {20, "Bad IFF File type"},
    {21, "File not open"},
    {22, "Could not allocate a signal"},
    {23, "Value out of range."},
    {24, "Unimplemented feature"},
    {25, "Data address NULL"},
    {26, "DSPP Not Responding"},
    {27, "Illegal security violation."},
    {28, "Caller does not own item."},
    {29, "Thread did not call OpenAudioFolio()."},
    {30, "Error involving special dsp file.  Head, tail or splitexec.dsp."},
    {31, "Duplicated tags or tags that contradict each other."},
};

// The numbers start at 20; lower ones in an unstandard graphics error are written as unknown
// codes.
const errorEntry graphicsErrors[] = {
    {20, "GRAFERR_CELTIMEOUT"},    {21, "GRAFERR_BADCLIP"},        {22, "GRAFERR_BADVDLTYPE"},
    {23, "GRAFERR_INDEXRANGE"},    {24, "GRAFERR_BUFWIDTH"},       {25, "GRAFERR_COORDRANGE"},
    {26, "GRAFERR_VDLWIDTH"},      {27, "GRAFERR_NOTYET"},         {28, "GRAFERR_MIXEDSCREENS"},
    {29, "GRAFERR_BADFONTFILE"},   {30, "GRAFERR_BADDEADBOLT"},    {31, "GRAFERR_VDLINUSE"},
    {32, "GRAFERR_PROOF_ERR"},     {33, "GRAFERR_VDL_LENGTH"},     {34, "GRAFERR_NO_FONT"},
    {35, "GRAFERR_BADDISPDIMS"},   {36, "GRAFERR_BADBITMAPSPEC"},  {37, "GRAFERR_INTERNALERROR"},
    {38, "GRAFERR_SGINUSE"},       {39, "GRAFERR_SGNOTINUSE"},     {40, "GRAFERR_GRAFNOTOPEN"},
    {41, "GRAFERR_NOWRITEACCESS"}, {42, "GRAFERR_BADDISPLAYTYPE"}, {43, "GRAFERR_MIXEDDISPLAYS"},
};

// Here 0 is a listed number, whereas the standard list treats 0 as unknown.
const errorEntry cdromErrors[] = {
    {0, "MEI_CDROM_no_error"},     {1, "MEI_CDROM_recv_retry"},      {2, "MEI_CDROM_recv_ecc"},
    {3, "MEI_CDROM_not_ready"},    {4, "MEI_CDROM_toc_error"},       {5, "MEI_CDROM_unrecv_error"},
    {6, "MEI_CDROM_seek_error"},   {7, "MEI_CDROM_track_error"},     {8, "MEI_CDROM_ram_error"},
    {9, "MEI_CDROM_diag_error"},   {10, "MEI_CDROM_focus_error"},    {11, "MEI_CDROM_clv_error"},
    {12, "MEI_CDROM_data_error"},  {13, "MEI_CDROM_address_error"},  {14, "MEI_CDROM_cdb_error"},
    {15, "MEI_CDROM_end_address"}, {16, "MEI_CDROM_mode_error"},     {17, "MEI_CDROM_media_changed"},
    {18, "MEI_CDROM_hard_reset"},  {19, "MEI_CDROM_rom_error"},      {20, "MEI_CDROM_cmd_error"},
    {21, "MEI_CDROM_disc_out"},    {22, "MEI_CDROM_hardware_error"}, {23, "MEI_CDROM_illegal_request"},
};

const errorEntry musicErrors[] = {
    {1, "Illegal IFF format."},
    {2, "Could not open file."},
    {3, "Stream or file not open."},
    {4, "Bad seek mode or offset."},
    {5, "Unexpected end of file."},
    {6, "Sample format has no instrument to play it."},
    {7, "File format is incorrect."},
    {8, "UserData in MIDI Parser bad."},
    {9, "Input parameter out of range."},
    {10, "No Template mapped to that Program number."},
    {11, "No voices could be allocated."},
    {12, "Invalid or conflicting argument(s) supplied to function."},
    {13, "Sample not properly DMA aligned"},
    {14, "Invalid sample address/length (e.g. NULL address)"},
    {15, "sound is incompatible with player"},
    {16, "some music.lib data has become corrupt"},
    {17, "inappropriate marker (e.g. not a \"to\" marker) (soundplayer)"},
    {18, "inappropriate file type (e.g. not an AIFF)"},
    {19, " named thing already exists"},
    {20, "named thing not found"},
    {21, "A (sound) buffer is too small"},
};

const errorEntry internationalErrors[] = {
    {1, "INTL_ERR_BADRESULTBUFFER"},  {2, "INTL_ERR_BUFFERTOOSMALL"},  {3, "INTL_ERR_BADNUMERICSPEC"},
    {4, "INTL_ERR_FRACTOOLARGE"},     {5, "INTL_ERR_IMPOSSIBLEDATE"},  {6, "INTL_ERR_BADGREGORIANDATE"},
    {7, "INTL_ERR_BADDATESPEC"},      {8, "INTL_ERR_CANTFINDCOUNTRY"}, {9, "INTL_ERR_BADCHARACTERSET"},
    {10, "INTL_ERR_BADSOURCEBUFFER"}, {11, "INTL_ERR_BADFLAGS"},
};

const errorEntry compressionErrors[] = {
    {1, "More data than needed"}, {2, "Not enough data"}, {3, "Too much data for target buffer"}};
const errorEntry accessErrors[] = {
    {1, "Unknown request argument"}, {2, "No screen specified"}, {3, "Something about the args was bad"}};
const errorEntry memDebugErrors[] = {{1, "MEMDEBUG_ERR_BADFLAGS"}};
const errorEntry stringErrors[] = {{1, "JSTR_ERR_BUFFERTOOSMALL"}};

// Refers to a table of any length without copying it. A null entries pointer marks an object that
// has no texts of its own.
struct errorTable {
    const errorEntry *entries = nullptr;
    int count = 0;
};

// N is deduced from the array, so the count follows by itself when an entry is added to a table.
template <size_t N>
constexpr errorTable table(const errorEntry (&entries)[N])
{
    return {entries, int(N)};
}

// A known object of one type: its id, the name written, its table (none: number only).
struct knownObject {
    // The 12-bit id field of the error code: two 6-bit characters in the alphabet of osErrorChar.
    // 2399 is 37 * 64 + 31, which reads "Au".
    int id;
    const char *name;
    errorTable numbers;
};

// Ids are unique only within one object type: 2547 is Compression here and Codec among the
// devices. That is why each type has its own list.
const knownObject folios[] = {
    {2399, "Audio ", table(audioErrors)},
    {2547, "Compression ", table(compressionErrors)},
    {2743, "FileSystem ", table(fileSystemErrors)},
    {2780, "Graphics ", table(graphicsErrors)},
    {2930, "International ", table(internationalErrors)},
    {2999, "JString ", table(stringErrors)},
    {3036, "Kernel ", table(kernelErrors)},
};
const knownObject devices[] = {
    {2536, "CD-ROM ", table(cdromErrors)},
    {2547, "Codec ", {}},
    {2548, "ControlPort ", {}},
    {3633, "Timer ", {}},
};
const knownObject linkLibraries[] = {
    {3167, "Music ", table(musicErrors)},
    {3176, "MemDebug ", table(memDebugErrors)},
    {2615, "DataStreaming ", {}},
};
const knownObject tasks[] = {
    {2407, "Access ", table(accessErrors)},
};

// Holds the text after osErrorText returns, which is what keeps the returned pointer usable.
AString outputBuffer;

// Starts with a space of its own, so two spaces stand before UnkCode when the text before it
// already ends in one.
void appendUnknownCode(AString &out, int number)
{
    out += " UnkCode ";
    out += AString::number(number);
}

// Writes an error from the list that all objects share. The bounds test covers both 0 and numbers
// past the end: 25 gives its text, 26 gives " UnkCode 26".
void appendStandard(AString &out, int number)
{
    out += "STD: ";
    if (number > 0 && number < int(std::size(standardErrors)))
        out += standardErrors[number];
    else
        appendUnknownCode(out, number);
}

// Describes an object that has no name here by the two characters of its id. An id of 3036 gives
// "ID(Kr) ", since 3036 is 47 * 64 + 28.
void appendGeneric(AString &out, int id, int errorClass, int number)
{
    out += "ID(";
    // A zero half is left out, because osErrorChar gives a zero character for it, which must not
    // get into the text.
    if (id >> 6) out += osErrorChar(id >> 6);
    if (id & 0x3F) out += osErrorChar(id & 0x3F);
    out += ") ";
    if (errorClass == 0) {
        appendStandard(out, number);
    } else {
        // Without a known object there is no table to consult, so only the number can be given.
        out += "UNSTD: UnkCode ";
        out += AString::number(number);
    }
}

// Writes the object's name and its error. Class 0 uses the shared list whatever the object; class
// 1 uses the object's own table, or the bare number if it has none. N is deduced, so lists of any
// length can be passed.
template <size_t N>
void appendObject(AString &out, const knownObject (&objects)[N], int id, int errorClass, int number)
{
    for (const knownObject &object : objects) {
        if (object.id != id) continue;
        out += object.name;
        if (errorClass == 0) {
            appendStandard(out, number);
        } else if (!object.numbers.entries) {
            out += "UNSTD: UnkCode ";
            out += AString::number(number);
        } else {
            out += "UNSTD: ";
            for (int i = 0; i < object.numbers.count; ++i) {
                if (object.numbers.entries[i].number == number) {
                    out += object.numbers.entries[i].text;
                    // Leaves the whole function, so the unknown-code text below is reached only
                    // when the table lacks the number.
                    return;
                }
            }
            appendUnknownCode(out, number);
        }
        return;
    }
    // Reached only when no object in the list has this id.
    out += "Unknown ";
    appendGeneric(out, id, errorClass, number);
}

} // namespace

// Maps a 6-bit value to a character: 1 to 10 are the digits, 11 to 36 small letters, 37 to 62
// capitals and 63 is '['. Thus 1 gives '0', 11 gives 'a' and 37 gives 'A'. Zero means no
// character, so callers test for it before appending.
char osErrorChar(int value)
{
    value &= 0x3F;
    if (value == 0) return 0;
    if (value <= 10) return char('0' + value - 1);
    if (value <= 36) return char('a' + value - 11);
    if (value <= 62) return char('A' + value - 37);
    return '[';
}

// Fields from the top: sign bit, type (6 bits), id (12), severity (2), owner (2), class (1),
// number (8). For 0xD57B9106 these are type 42, id 3036, severity 2, owner 0, class 1 and number
// 6, which gives "TROUBLE Ow(System) FOLIO Kernel UNSTD: Item Table Full".
const char *osErrorText(int32_t err)
{
    static const char *const severities[] = {"INFORM ", "WARNING ", "TROUBLE ", "FATAL "};
    static const char *const owners[] = {"Ow(System) ", "Ow(Application) ", "Ow(User) ", "Ow(Unknown) "};

    AString &out = outputBuffer;
    // The buffer still holds the previous call's text, and everything below appends.
    out = AString();
    // Only negative values are errors; zero and positive results all get the same answer.
    if (err >= 0) {
        out = "No Error";
        return out.constData();
    }
    const uint32_t code = uint32_t(err);
    // Two-bit masks keep both indices within their four-entry arrays.
    out += severities[(code >> 11) & 3];
    out += owners[(code >> 9) & 3];
    // The mask drops the sign bit, which is set in every code that gets this far.
    const int type = int((code >> 25) & 0x3F);
    const int id = int((code >> 13) & 0xFFF);
    const int errorClass = int((code >> 8) & 1);
    const int number = int(code & 0xFF);
    // The case values are capitals in the alphabet of osErrorChar: 40 is 'D', 42 'F', 48 'L', 56
    // 'T' and 57 'U', the first letters of the words written.
    switch (type) {
    case 40:
        out += "DEVICE ";
        appendObject(out, devices, id, errorClass, number);
        break;
    case 42:
        out += "FOLIO ";
        appendObject(out, folios, id, errorClass, number);
        break;
    case 48:
        out += "LINKLIB ";
        appendObject(out, linkLibraries, id, errorClass, number);
        break;
    case 56:
        out += "TASK ";
        appendObject(out, tasks, id, errorClass, number);
        break;
    // There is no list of known objects for this type, so the id is always spelt out.
    case 57:
        out += "USER ";
        out += "Unknown ";
        appendGeneric(out, id, errorClass, number);
        break;
    // Other types are shown by their character: type 38 gives "ObjType(B) ", and type 0 leaves the
    // brackets empty.
    default:
        out += "ObjType(";
        if (type) out += osErrorChar(type);
        out += ") ";
        appendGeneric(out, id, errorClass, number);
        break;
    }
    return out.constData();
}
