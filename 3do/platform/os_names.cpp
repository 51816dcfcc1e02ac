/*
 * Turns two kinds of raw 3DO numbers into readable text: sets of interrupt bits and
 * operating-system call numbers. The interrupt side indexes a name table by bit position, with a
 * separate table for the second word, and joins the names it finds. The call side searches a table
 * of known numbers for an exact match and, failing that, builds a placeholder from the folio
 * number in the upper 16 bits. The tables are constant and neither function keeps state between
 * calls, so the calls need no order, and an unknown input gives text instead of an error.
 */
#include "3do/platform/os_names.h"

namespace {

// The position in the array is the bit number in word 0: "TIMINT1" is entry 10 and stands for mask
// 0x400. Inserting or moving a name would shift the meaning of the bits after it. The 32 names
// cover the whole word, so the loop that reads this table needs no bounds check.
const char *const interruptNames0[32] = {
    "VINT0",   "VINT1",   "EXINT",    "TIMINT15", "TIMINT13", "TIMINT11", "TIMINT9", "TIMINT7",
    "TIMINT5", "TIMINT3", "TIMINT1",  "DSPPINT",  "DDRINT0",  "DDRINT1",  "DDRINT2", "DDRINT3",
    "DRDINT0", "DRDINT1", "DRDINT2",  "DRDINT3",  "DRDINT4",  "DRDINT5",  "DRDINT6", "DRDINT7",
    "DRDINT8", "DRDINT9", "DRDINT10", "DRDINT11", "DRDINT12", "DEXTINT",  "SOFT",    "SCNDPINT",
};
// Indexed by the bit number in word 1, where bits 0 to 8 have names; "BADBITS" is bit 8, mask
// 0x100. clioInterruptNames holds the 9 as a literal number, so a name added here needs that test
// and the UNK numbering changed with it.
const char *const interruptNames1[9] = {"PLYINT", "DIPIR", "PDINT", "DRDINTN", "DTU",
                                        "DFU",    "DTE",   "DFE",   "BADBITS"};

// One row of the call table. The number already contains the folio, so a search needs one integer
// comparison per row.
struct callEntry {
    int32_t call;
    // A string literal in the rows of calls, so it lives as long as the program and nobody frees
    // it.
    const char *text;
};

// Packs a folio number and a call index into one number, the inverse of the shift by 16 in
// osCallPrototype. folio(1, 24) is 65536 + 24 = 65560, or 0x10018. An index must stay below 65536,
// or it would run into the next folio's numbers; the largest one used here is 257.
constexpr int32_t folio(int f, int index)
{
    return f * 65536 + index;
}

// The rows are grouped by folio for the reader; the lookup is a linear search that does not depend
// on their order, and as it stops at the first match a number should appear once. Some indexes are
// absent: kernel calls 29 and 35 and audio calls 14 and 35 have no row and so get a placeholder. A
// text with question marks, such as the one for folio(1, 27), is returned as it stands, so a
// leading question mark does not by itself mean that the number was not found.
const callEntry calls[] = {
    // system
    {folio(0, 17), "void TerminateTask()"},
    {folio(0, 257), "void Debug(void)"},
    // kernel
    {folio(1, 0), "Item CreateSizedItem(int32 ctype,TagArg *p,int32 size)"},
    {folio(1, 1), "int32 WaitSignal(int32 sigMask)"},
    {folio(1, 2), "Err SendSignal(Item task,int32 sigMask)"},
    {folio(1, 3), "Err DeleteItem(Item i)"},
    {folio(1, 4), "Item FindItem(int32 ctype,TagArg *tp)"},
    {folio(1, 5), "Item OpenItem(Item FoundItem,void *args)"},
    {folio(1, 6), "Err UnlockItem(Item s)"},
    {folio(1, 7), "int32 LockItem(Item s,uint32 flags)"},
    {folio(1, 8), "Err CloseItem(Item i)"},
    {folio(1, 9), "void Yield(void)"},
    {folio(1, 10), "int32 SetItemPri(Item i,uint8 newpri)"},
    {folio(1, 11), "void NULLProc1000b()"},
    {folio(1, 12), "void NULLProc1000c()"},
    {folio(1, 13), "void *AllocMemBlocks(int32 size,uint32 typebits)"},
    {folio(1, 14), "void kprintf(const char *fmt, ...)"},
    {folio(1, 15), "Item GetThisMsg(Item msg)"},
    {folio(1, 16), "Err SendMsg(Item mp,Item msg,const void *dataptr,int32 datasize)"},
    {folio(1, 17), "uint32 ReadHardwareRandomNumber(void)"},
    {folio(1, 18), "Err ReplyMsg(Item msg,int32 result,const void *dataptr,int32 datasize)"},
    {folio(1, 19), "Item GetMsg(Item mp)"},
    {folio(1, 20), "Err ControlMem(void *p,int32 size,int32 cmd,Item it)"},
    {folio(1, 21), "int32 AllocSignal(int32 sigMask)"},
    {folio(1, 22), "Err FreeSignal(int32 sigMask)"},
    {folio(1, 23), "void *SetFunction(Item folio,int32 vnum,int32 vtype,void *newfunc)"},
    {folio(1, 24), "Err SendIO(Item ior, const IOInfo *ioiP)"},
    {folio(1, 25), "Err AbortIO(Item ior)"},
    {folio(1, 26), "? dbugtrigger(?)"},
    {folio(1, 27), "? bcopy(?)"},
    {folio(1, 28), "Err SetItemOwner(Item i,Item newOwner)"},
    {folio(1, 30), "int32 MayGetChar(void)"},
    {folio(1, 31), "void NULLProc1001f()"},
    {folio(1, 32), "void NULLProc10020()"},
    {folio(1, 33), "int32 SystemScavengeMem(void)"},
    {folio(1, 34), "void CompleteIO(IOReq *ior)"},
    {folio(1, 36), "Item FindAndOpenItem(int32 ctype,TagArg *tp)"},
    {folio(1, 37), "Err DoIO(Item ior, const IOInfo *ioiP)"},
    {folio(1, 38), "void SampleSystemTime(void)"},
    {folio(1, 39), "Err SetExitStatus(int32 status)"},
    {folio(1, 40), "Item WaitPort(Item mp,Item msg)"},
    {folio(1, 41), "Err WaitIO(Item ior)"},
    // graphics
    {folio(2, 1), "Err SetReadAddress(Item bitmapItem, ubyte *buffer, int32 width)"},
    {folio(2, 2), "Err ResetReadAddress(Item bitmapItem)"},
    {folio(2, 3), "Err SetClipOrigin( Item bitmapItem, int32 x, int32 y)"},
    {folio(2, 4), "void NULLProc()"},
    {folio(2, 5), "Err EnableVAVG(Item screenItem)"},
    {folio(2, 6), "Err DisableVAVG(Item screenItem)"},
    {folio(2, 7), "Err EnableHAVG(Item screenItem)"},
    {folio(2, 8), "Err DisableHAVG(Item screenItem)"},
    {folio(2, 9), "Err SetScreenColor(Item screenItem, uint32 colorEntry)"},
    {folio(2, 10), "Err ResetScreenColors(Item screenItem)"},
    {folio(2, 11), "void NULLProc()"},
    {folio(2, 12), "void NULLProc()"},
    {folio(2, 13), "Err SetScreenColors(Item screenItem, uint32 *entries, int32 count)"},
    {folio(2, 14), "? swiSuperResetCurrentFont(?)"},
    {folio(2, 15), "void NULLProc()"},
    {folio(2, 16), "void NULLProc()"},
    {folio(2, 17), "Err AddScreenGroup(Item screenGroup, TagArg *targs)"},
    {folio(2, 18), "Err RemoveScreenGroup(Item screenGroup)"},
    {folio(2, 19), "Err SetClipWidth(Item bitmapItem, int32 clipWidth)"},
    {folio(2, 20), "Err SetClipHeight(Item bitmapItem, int32 clipHeight)"},
    {folio(2, 21), "void NULLProc()"},
    {folio(2, 22), "void NULLProc()"},
    {folio(2, 23), "Err DrawScreenCels(Item screenItem, CCB *ccb)"},
    {folio(2, 24), "void NULLProc()"},
    {folio(2, 25), "void NULLProc()"},
    {folio(2, 26), "void NULLProc()"},
    {folio(2, 27), "? swiSuperOpenRAMFont(?)"},
    {folio(2, 28), "void NULLProc()"},
    {folio(2, 29), "Err DrawText16(GrafCon *gcon, Item bitmapItem, uint16 *text)"},
    {folio(2, 30), "void NULLProc()"},
    {folio(2, 31), "Err DrawChar(GrafCon *gcon, Item bitmapItem, uint32 character)"},
    {folio(2, 32), "void NULLProc()"},
    {folio(2, 33), "Err DrawTo(Item bitmapItem, GrafCon *grafcon, Coord x, Coord y)"},
    {folio(2, 34), "void NULLProc()"},
    {folio(2, 35), "Err FillRect(Item bitmapItem, GrafCon *gc, Rect *r)"},
    {folio(2, 36), "Err SetCurrentFontCCB(CCB *ccb)"},
    {folio(2, 37), "Font *GetCurrentFont( void )"},
    {folio(2, 38), "Err DrawText8(GrafCon *gcon, Item bitmapItem, uint8 *text)"},
    {folio(2, 39), "Err DrawCels (Item bitmapItem, CCB *ccb)"},
    {folio(2, 40), "void NULLProc()"},
    {folio(2, 41), "Err SetCEControl(Item bitmapItem, int32 controlWord, int32 controlMask)"},
    {folio(2, 42), "Err SetCEWatchDog(Item bitmapItem, int32 db_ctr)"},
    {folio(2, 43), "void NULLProc()"},
    {folio(2, 44), "void NULLProc()"},
    {folio(2, 45), "Err DisplayScreen(Item screenItem0, Item screenItem1)"},
    {folio(2, 46), "void NULLProc()"},
    {folio(2, 47), "Err SetVDL(Item screenItem, Item vdlItem)"},
    {folio(2, 48), "void NULLProc()"},
    {folio(2, 49), "void NULLProc()"},
    {folio(2, 50), "? realCreateScreenGroup(?)"},
    {folio(2, 51), "Err ModifyVDL (Item vdlItem, TagArg* vdlTags)"},
    {folio(2, 52), "? _SETVBLATTRS_(?)"},
    {folio(2, 53), "? _GETVBLATTRS_(?)"},
    // file system
    {folio(3, 0), "Item OpenDiskFile(char *path)"},
    {folio(3, 1), "int32 CloseDiskFile(Item fileItem)"},
    {folio(3, 2), "? InitFS(?)"},
    {folio(3, 3), "void NULLProc()"},
    {folio(3, 4), "Item MountFileSystem(Item deviceItem, int32 unit, uint32 blockOffset)"},
    {folio(3, 5), "Item OpenDiskFileInDir(Item dirItem, char *path)"},
    {folio(3, 6), "Item MountMacFileSystem(char *path)"},
    {folio(3, 7), "Item ChangeDirectory(char *path)"},
    {folio(3, 8), "Item GetDirectory(char *pathBuf, int pathBufLen)"},
    {folio(3, 9), "Item CreateFile(char *path)"},
    {folio(3, 10), "Err DeleteFile(char *path)"},
    {folio(3, 11), "Item CreateAlias(char *aliasPath, char *realPath)"},
    {folio(3, 12), "int32 LoadOverlay(void *mumble)"},
    {folio(3, 13), "Err DismountFileSystem(char *name)"},
    // audio
    {folio(4, 0), "Err TweakKnob(Item KnobItem, int32 Value)"},
    {folio(4, 1), "Err StartInstrument(Item Instrument, TagArg *tagList)"},
    {folio(4, 2), "Err ReleaseInstrument(Item Instrument, TagArg *tagList)"},
    {folio(4, 3), "Err StopInstrument(Item Instrument, TagArg *tagList)"},
    {folio(4, 4), "Err TuneInsTemplate(Item InsTemplate, Item Tuning)"},
    {folio(4, 5), "Err TuneInstrument(Item Instrument, Item Tuning)"},
    {folio(4, 6), "Err Recall SetAudioItemInfo(Item AnyItem, TagArg *tp)"},
    {folio(4, 7), "Err TestHack(TagArg *args)"},
    {folio(4, 8), "Err ConnectInstruments(Item SrcIns, char *SrcName, Item DstIns, char *DstName)"},
    {folio(4, 9), "Err TraceAudio(int32 Mask)"},
    {folio(4, 10), "int32 AllocAmplitude(int32 Amplitude)"},
    {folio(4, 11), "Err FreeAmplitude(int32 Amplitude)"},
    {folio(4, 12), "Err DisconnectInstruments(Item SrcIns, char *SrcName, Item DstIns, char *DstName)"},
    {folio(4, 13), "Err SignalAtTime(Item Cue, AudioTime Time)"},
    {folio(4, 15), "Err SetAudioRate(Item Owner, frac16 Rate)"},
    {folio(4, 16), "Err SetAudioDuration(Item Owner, uint32 Frames)"},
    {folio(4, 17), "Err TweakRawKnob(Item KnobItem, int32 Value)"},
    {folio(4, 18), "Err StartAttachment(Item Attachment, TagArg *tp)"},
    {folio(4, 19), "Err ReleaseAttachment(Item Attachment, TagArg *tp)"},
    {folio(4, 20), "Err StopAttachment(Item Attachment, TagArg *tp)"},
    {folio(4, 21), "Err LinkAttachments(Item At1, Item At2)"},
    {folio(4, 22), "Err MonitorAttachment(Item Attachment, Item Cue, int32 CueAt)"},
    {folio(4, 23), "Err SetMasterTuning(frac16 Frequency)"},
    {folio(4, 24), "Err AbandonInstrument(Item Instrument)"},
    {folio(4, 25), "Item AdoptInstrument(Item InsTemplate)"},
    {folio(4, 26),
     "Item ScavengeInstrument(Item InsTemplate, uint8 Priority, int32 MaxActivity, int32 IfSystemWide)"},
    {folio(4, 27), "Err SetAudioItemInfo(Item AnyItem, TagArg *tp)"},
    {folio(4, 28), "Err PauseInstrument(Item Instrument)"},
    {folio(4, 29), "Err ResumeInstrument(Item Instrument)"},
    {folio(4, 30), "int32 WhereAttachment(Item Attachment)"},
    {folio(4, 31), "uint32 IncrementGlobalIndex(void)"},
    {folio(4, 32), "Err BendInstrumentPitch(Item Instrument, frac16 BendFrac)"},
    {folio(4, 33), "Err AbortTimerCue(Item Cue)"},
    {folio(4, 34), "Err EnableAudioInput(int32 OnOrOff, TagArg *Tags)"},
    {folio(4, 36), "Err ReadProbe(Item Probe, int32 *ValuePtr)"},
    {folio(4, 37), "void AudioInfiniteLoop()"},
    {folio(4, 38), "uint32 GetAudioFrameCount(void)"},
    {folio(4, 39), "int32 GetAudioCyclesUsed(void)"},
    // math
    {folio(5, 0), "void MulVec3Mat33_F16(vec3f16 dest, vec3f16 vec, mat33f16 mat)"},
    {folio(5, 1), "void MulMat33Mat33_F16(mat33f16 dest, mat33f16 src1, mat33f16 src2)"},
    {folio(5, 2), "void MulManyVec3Mat33_F16(vec3f16 *dest, vec3f16 *src, mat33f16 mat, int32 count)"},
    {folio(5, 3), "void MulObjectVec3Mat33_F16(void *objectlist[], ObjOffset1 *offsetstruct, int32 count)"},
    {folio(5, 4),
     "void MulObjectMat33_F16(void *objectlist[], ObjOffset2 *offsetstruct, mat33f16 mat, int32 count)"},
    {folio(5, 5), "void MulManyF16(frac16 *dest, frac16 *src1, frac16 *src2, int32 count)"},
    {folio(5, 6), "void MulScalarF16(frac16 *dest, frac16 *src, frac16 scalar, int32 count)"},
    {folio(5, 7), "void MulVec4Mat44_F16(vec4f16 dest, vec4f16 vec, mat44f16 mat)"},
    {folio(5, 8), "void MulMat44Mat44_F16(mat44f16 dest, mat44f16 src1, mat44f16 src2)"},
    {folio(5, 9), "void MulManyVec4Mat44_F16(vec4f16 *dest, vec4f16 *src, mat44f16 mat, int32 count)"},
    {folio(5, 10), "void MulObjectVec4Mat44_F16(void *objectlist[], ObjOffset1 *offsetstruct, int32 count)"},
    {folio(5, 11),
     "void MulObjectMat44_F16(void *objectlist[], ObjOffset2 *offsetstruct, mat44f16 mat, int32 count)"},
    {folio(5, 12), "frac16 Dot3_F16(vec3f16 v1, vec3f16 v2)"},
    {folio(5, 13), "frac16 Dot4_F16(vec4f16 v1, vec4f16 v2)"},
    {folio(5, 14), "void Cross3_F16(vec3f16 dest, vec3f16 v1, vec3f16 v2)"},
    {folio(5, 15), "frac16 AbsVec3_F16(vec3f16 vec)"},
    {folio(5, 16), "frac16 AbsVec4_F16(vec4f16 vec)"},
    {folio(5, 17), "void MulVec3Mat33DivZ_F16(vec3f16 dest, vec3f16 vec, mat33f16 mat, frac16 n)"},
    {folio(5, 18), "void MulManyVec3Mat33DivZ_F16(mmv3m33d *s)"},
};
// Counts the rows at compile time: 2 system, 40 kernel, 53 graphics, 14 file system, 38 audio and
// 19 math calls make 166. A row lost or added by accident stops the build, and a deliberate
// addition has to raise the number here and in the message.
static_assert(sizeof(calls) / sizeof(calls[0]) == 166, "the call table has 166 entries");

} // namespace

// Walks word 0 and then word 1 from the lowest bit up, adding a name and a separator for a set
// bit, and cuts off the last separator at the end. For example, word0 = 0x5 and word1 = 0x2 build
// "VINT0|EXINT|DIPIR|" and return "VINT0|EXINT|DIPIR".
AString clioInterruptNames(uint32_t word0, uint32_t word1)
{
    AString out;
    for (int bit = 0; bit < 32; ++bit) {
        if (!((word0 >> bit) & 1)) continue;
        out += interruptNames0[bit];
        out += '|';
    }
    for (int bit = 0; bit < 32; ++bit) {
        if (!((word1 >> bit) & 1)) continue;
        // Bits past the name table are still reported, so that no set bit goes missing from the
        // text. They count from 1: bit 9 gives "UNK1" and bit 31 gives "UNK23". Without this test
        // the index would run past the 9 names.
        if (bit < 9) {
            out += interruptNames1[bit];
        } else {
            out += "UNK";
            out += AString::number(bit - 8);
        }
        out += '|';
    }
    // A separator follows each name, the last one included, so one character is dropped here. When
    // both words are 0 nothing was added, and the length test keeps mid from being asked for -1
    // characters; the result is then an empty string.
    if (out.length() > 0) out = out.mid(0, out.length() - 1);
    return out;
}

// Compares the whole number, folio and index together, and returns the declaration of the matching
// row; for 0x10018 that is the text of SendIO. Where no row matches, the folio's placeholder, the
// number and "(?)" are joined, so the caller has something to print for whatever number the
// program used.
AString osCallPrototype(int32_t call)
{
    for (const callEntry &entry : calls)
        if (entry.call == call) return AString(entry.text);
    // The position is the folio number, 0 to 5, in the order the call table uses: system, kernel,
    // graphics, file system, audio, math.
    static const char *const placeholders[] = {"? UnkSystemVector", "? UnkKernelVector", "? UnkGrathVector",
                                               "? UnkFSVector",     "? UnkAudioVector",  "? UnkMathVector"};
    // Undoes folio(): 0x1001D >> 16 is 1, a kernel call, although index 29 has no row. The number
    // is signed, so a value with bit 31 set gives a negative folio number.
    const int32_t folioNumber = call >> 16;
    // Both ends of the range are tested before the array is indexed: a negative folio or one from
    // 6 up, such as 7 for 0x7000A, takes the text for an unknown folio.
    AString out(folioNumber >= 0 && folioNumber < 6 ? placeholders[folioNumber] : "? UnkUnkVector");
    // The full number is printed in base 16, folio included, so that the text can be matched with
    // the number in the SWI instruction.
    out += AString::number(call, 16, true);
    out += "(?)";
    return out;
}
