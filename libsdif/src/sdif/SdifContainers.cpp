// Hash tables, lists, the per-thread record with its signature texts, signature tables, the
// growable text and small text operations.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sdif/Sdif.h"

// ---------------------------------------------------------------------------------------------
// Hash tables
// ---------------------------------------------------------------------------------------------

SdifHashTableT* SdifCreateHashTable(uint32_t hashSize, SdifHashIndexTypeET indexType, SdifFreeFuncT killer)
{
    // A size of zero becomes one, so every key taken modulo HashSize always has a bucket to land
    // in.
    if (hashSize == 0)
        hashSize = 1;
    auto* table = new (std::nothrow) SdifHashTableT{};
    if (table)
        table->Table = new (std::nothrow) SdifHashNS*[hashSize]();
    // Both allocation failures share this path, because deleting a null table does nothing. The
    // caller gets null after an allocation error is recorded.
    if (!table || !table->Table)
    {
        delete table;
        _SdifError(eAllocFail, "HashTable allocation");
        return nullptr;
    }
    table->HashSize = hashSize;
    table->IndexType = indexType;
    table->Killer = killer;
    table->NbOfData = 0;
    return table;
}

namespace
{

// Treats the key as base-256 digits and reduces modulo hashSize after every byte, so h stays below
// hashSize between steps. An odd length takes the first byte alone, then works in pairs. Example
// with hashSize 127 and "AB": (65*256+66) % 127 = 69. Bytes above 127 go through signed char, so
// they enter as large wrapped values rather than 128 to 255.
uint32_t HashChar(const char* key, uint32_t length, uint32_t hashSize)
{
    uint32_t h = 0;
    uint32_t i = 0;
    if (length % 2 == 1)
    {
        h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[0]))) % hashSize;
        i = 1;
    }
    for (; i + 1 < length; i += 2)
    {
        const uint32_t c1 = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
        const uint32_t c2 = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i + 1])));
        h = ((h * 256 + c1) % hashSize * 256 + c2) % hashSize;
    }
    return h;
}

// Reads the first four bytes of key as the integer key, whatever length the caller passed. memcpy
// lets a key that is not aligned for uint32_t be read.
uint32_t KeyOf(const void* key)
{
    uint32_t k;
    std::memcpy(&k, key, sizeof k);
    return k;
}

} // namespace

// The text key is copied, so the caller keeps its own. A key already present with non-null data
// leaves the table unchanged and keeps the old data. A new entry goes at the head of its bucket.
// The copy gets at least one byte, so an empty key still has an allocation of its own.
SdifHashTableT* SdifHashTablePutChar(SdifHashTableT* table, const char* key, uint32_t keyLength, void* data)
{
    const uint32_t bucket = HashChar(key, keyLength, table->HashSize);
    for (SdifHashNS* entry = table->Table[bucket]; entry; entry = entry->Next)
        if (entry->KeyLength == keyLength && std::memcmp(entry->Index.Char, key, keyLength) == 0 && entry->Data)
            return table;
    auto* entry = new (std::nothrow) SdifHashNS{};
    char* copy = entry ? static_cast<char*>(std::malloc(keyLength ? keyLength : 1)) : nullptr;
    // On failure the table is still returned, so the return value does not show whether the data
    // went in. Only NbOfData and the recorded error show it.
    if (!entry || !copy)
    {
        delete entry;
        _SdifError(eAllocFail, "HashTable entry allocation");
        return table;
    }
    std::memcpy(copy, key, keyLength);
    entry->Index.Char = copy;
    entry->KeyLength = keyLength;
    entry->Data = data;
    entry->Next = table->Table[bucket];
    table->Table[bucket] = entry;
    table->NbOfData++;
    return table;
}

// Dispatches on IndexType; a table of any other index type gets null. Integer keys keep each
// bucket sorted in ascending order.
SdifHashTableT* SdifHashTablePut(SdifHashTableT* table, const void* key, uint32_t keyLength, void* data)
{
    if (table->IndexType == eHashChar)
        return SdifHashTablePutChar(table, static_cast<const char*>(key), keyLength, data);
    if (table->IndexType != eHashInt4)
        return nullptr;
    const uint32_t k = KeyOf(key);
    SdifHashNS** link = &table->Table[k % table->HashSize];
    for (SdifHashNS* entry = *link; entry; entry = entry->Next)
        if (entry->Index.Int4 == k && entry->Data)
            return table;
    // Walks past every entry whose key is not greater, so a new key goes after equal keys and
    // before larger ones. With HashSize 127, keys 3 and 130 both sit in bucket 3, and a put of 257
    // leaves the order 3, 130, 257.
    while (*link && (*link)->Index.Int4 <= k)
        link = &(*link)->Next;
    auto* entry = new (std::nothrow) SdifHashNS{};
    if (!entry)
    {
        _SdifError(eAllocFail, "HashTable entry allocation");
        return table;
    }
    entry->Index.Int4 = k;
    entry->Data = data;
    entry->Next = *link;
    *link = entry;
    table->NbOfData++;
    return table;
}

// A null table gives null, and so does a missing key, so a stored null and an absent key look
// alike. For text keys the length is compared before the bytes. The first match in bucket order is
// returned even when its data is null.
void* SdifHashTableSearch(const SdifHashTableT* table, const void* key, uint32_t keyLength)
{
    if (!table)
        return nullptr;
    if (table->IndexType == eHashChar)
    {
        const char* text = static_cast<const char*>(key);
        for (SdifHashNS* entry = table->Table[HashChar(text, keyLength, table->HashSize)]; entry; entry = entry->Next)
            if (entry->KeyLength == keyLength && std::memcmp(entry->Index.Char, text, keyLength) == 0)
                return entry->Data;
        return nullptr;
    }
    if (table->IndexType != eHashInt4)
        return nullptr;
    const uint32_t k = KeyOf(key);
    for (SdifHashNS* entry = table->Table[k % table->HashSize]; entry; entry = entry->Next)
        if (entry->Index.Int4 == k)
            return entry->Data;
    return nullptr;
}

// Each copied text key is freed with free, to match its malloc in the put. Data goes to Killer
// only when both exist. A null table records a free-null error instead.
void SdifKillHashTable(SdifHashTableT* table)
{
    if (!table)
    {
        _SdifError(eFreeNull, "HashTable free");
        return;
    }
    for (uint32_t b = 0; b < table->HashSize; ++b)
    {
        SdifHashNS* entry = table->Table[b];
        while (entry)
        {
            SdifHashNS* next = entry->Next;
            if (table->IndexType == eHashChar)
                std::free(entry->Index.Char);
            if (table->Killer && entry->Data)
                table->Killer(entry->Data);
            delete entry;
            entry = next;
        }
    }
    delete[] table->Table;
    delete table;
}

// The iterator starts on the table's first entry, or with nothing to return for an empty or null
// table.
SdifHashTableIteratorT* SdifCreateHashTableIterator(SdifHashTableT* table)
{
    auto* iterator = new (std::nothrow) SdifHashTableIteratorT{};
    if (!iterator)
    {
        _SdifError(eAllocFail, "HashTableIterator allocation");
        return nullptr;
    }
    SdifHashTableIteratorInitLoop(iterator, table);
    return iterator;
}

void SdifKillHashTableIterator(SdifHashTableIteratorT* iterator)
{
    delete iterator;
}

// Starts at the lowest non-empty bucket and returns whether there is anything to visit. The
// iterator holds pointers into the table, so entries must stay in place while it is in use.
bool SdifHashTableIteratorInitLoop(SdifHashTableIteratorT* iterator, SdifHashTableT* table)
{
    iterator->HTable = table;
    iterator->BucketIndex = 0;
    iterator->Entry = nullptr;
    if (!table)
        return false;
    for (uint32_t b = 0; b < table->HashSize; ++b)
        if (table->Table[b])
        {
            iterator->BucketIndex = b;
            iterator->Entry = table->Table[b];
            return true;
        }
    return false;
}

bool SdifHashTableIteratorIsNext(const SdifHashTableIteratorT* iterator)
{
    return iterator->Entry != nullptr;
}

// Returns the data of the current entry, then moves along its chain or, at the end of the chain,
// to the next non-empty bucket. The data returned may itself be null, so loop on IsNext rather
// than on the result.
void* SdifHashTableIteratorGetNext(SdifHashTableIteratorT* iterator)
{
    SdifHashNS* current = iterator->Entry;
    if (!current)
        return nullptr;
    if (current->Next)
        iterator->Entry = current->Next;
    else
    {
        iterator->Entry = nullptr;
        for (uint32_t b = iterator->BucketIndex + 1; b < iterator->HTable->HashSize; ++b)
            if (iterator->HTable->Table[b])
            {
                iterator->BucketIndex = b;
                iterator->Entry = iterator->HTable->Table[b];
                break;
            }
    }
    return current->Data;
}

// ---------------------------------------------------------------------------------------------
// Lists and the (empty) node stock
// ---------------------------------------------------------------------------------------------

SdifListT* SdifCreateList(SdifFreeFuncT killer)
{
    // Head, Tail, Curr and NbData start zeroed by value initialisation. Killer, when set, receives
    // each datum when the list is killed.
    auto* list = new (std::nothrow) SdifListT{};
    if (!list)
    {
        _SdifError(eAllocFail, "List allocation");
        return nullptr;
    }
    list->Killer = killer;
    return list;
}

// Appending through Tail takes constant time. On allocation failure null is returned and the list
// is unchanged.
SdifListT* SdifListPutTail(SdifListT* list, void* data)
{
    auto* node = new (std::nothrow) SdifListNT{nullptr, data};
    if (!node)
    {
        _SdifError(eAllocFail, "List node allocation");
        return nullptr;
    }
    if (list->Tail)
        list->Tail->Next = node;
    else
        list->Head = node;
    list->Tail = node;
    list->NbData++;
    return list;
}

void* SdifListGetTail(const SdifListT* list)
{
    return list->Tail ? list->Tail->Data : nullptr;
}

bool SdifListIsEmpty(const SdifListT* list)
{
    return list->Head == nullptr;
}

int32_t SdifListGetNbData(const SdifListT* list)
{
    return list->NbData;
}

// A null Curr means "before the head", so the first GetNext returns the head's data.
bool SdifListInitLoop(SdifListT* list)
{
    list->Curr = nullptr;
    return list->Head != nullptr;
}

// True while the cursor has not yet reached the tail; always false on an empty list.
bool SdifListIsNext(const SdifListT* list)
{
    return list->Head != nullptr && list->Curr != list->Tail;
}

// Visits nodes in insertion order. Asking again after the tail has been returned records an
// array-position error and returns null; InitLoop restarts the walk.
void* SdifListGetNext(SdifListT* list)
{
    if (!list->Head)
        return nullptr;
    if (!list->Curr)
        list->Curr = list->Head;
    else if (list->Curr == list->Tail)
    {
        _SdifError(eArrayPosition, "ListGetNext error, current node is the tail");
        return nullptr;
    }
    else
        list->Curr = list->Curr->Next;
    return list->Curr->Data;
}

// Frees nodes from head to tail, handing each datum to Killer only when both are non-null.
void SdifKillList(SdifListT* list)
{
    if (!list)
    {
        _SdifError(eFreeNull, "KillList");
        return;
    }
    SdifListNT* node = list->Head;
    while (node)
    {
        SdifListNT* next = node->Next;
        if (list->Killer && node->Data)
            list->Killer(node->Data);
        delete node;
        node = next;
    }
    delete list;
}

// Only resets the fields. Nodes elsewhere in this file are allocated one at a time and never come
// from this stock.
void SdifInitListNStock(SdifListNStockT* stock, uint32_t sizeOfOneStock)
{
    stock->StockList = nullptr;
    stock->SizeOfOneStock = sizeOfOneStock;
    stock->NbStock = 0;
    stock->NbNodesUsedInCurrStock = 0;
    stock->Trash = nullptr;
}

// Keeps SizeOfOneStock and clears every other field.
void SdifListNStockMakeEmpty(SdifListNStockT* stock)
{
    SdifInitListNStock(stock, stock->SizeOfOneStock);
}

void SdifInitListNodeStock(uint32_t sizeOfOneStock)
{
    SdifInitListNStock(&GetSdifGlobals()->ListNodeStock, sizeOfOneStock);
}

// ---------------------------------------------------------------------------------------------
// Per-thread record and signature texts
// ---------------------------------------------------------------------------------------------

namespace
{
// Each thread gets its own record: eight zeroed signature texts, a next index of 0, and a node
// stock already in the state SdifInitListNStock gives for 1024.
thread_local SdifGlobalsT threadGlobals{{}, 0, {nullptr, 1024, 0, 0, nullptr}};
} // namespace

void SdifCreateThreadKeys()
{
    // The per-thread record is thread-local storage: made on first use, gone with its thread.
}

SdifGlobalsT* GetSdifGlobals()
{
    return &threadGlobals;
}

// Cycles through the thread's eight buffers, so a returned text stays valid until eight more calls
// on the same thread. That lets two signatures appear in one printf. Bytes come most significant
// first and are not checked for being printable.
const char* SdifSignatureToString(SdifSignature signature)
{
    SdifGlobalsT* globals = GetSdifGlobals();
    char* text = globals->SignatureStrings[globals->NextSignatureString];
    globals->NextSignatureString = (globals->NextSignatureString + 1) % 8;
    text[0] = static_cast<char>(signature >> 24);
    text[1] = static_cast<char>(signature >> 16);
    text[2] = static_cast<char>(signature >> 8);
    text[3] = static_cast<char>(signature);
    text[4] = '\0';
    return text;
}

// Packs up to four characters, the first into the high byte. After a NUL every later byte is zero
// and the text is not read past it, so "AB" gives 0x41420000. Characters after the fourth are
// ignored.
SdifSignature SdifStringToSignature(const char* text)
{
    SdifSignature signature = 0;
    bool ended = false;
    for (int i = 0; i < 4; ++i)
    {
        const unsigned char c = ended ? 0 : static_cast<unsigned char>(text[i]);
        if (c == 0)
            ended = true;
        signature = (signature << 8) | c;
    }
    return signature;
}

// ---------------------------------------------------------------------------------------------
// Signature tables
// ---------------------------------------------------------------------------------------------

SdifSignatureTabT* SdifCreateSignatureTab(uint32_t capacity)
{
    auto* table = new (std::nothrow) SdifSignatureTabT{};
    if (!table)
    {
        _SdifError(eAllocFail, "NewSignTab");
        return nullptr;
    }
    // A capacity of zero still allocates one slot, while NbSignMax stays 0.
    table->Tab = static_cast<SdifSignature*>(std::calloc(capacity ? capacity : 1, sizeof(SdifSignature)));
    if (!table->Tab)
    {
        delete table;
        _SdifError(eAllocFail, "NewSignTab->Tab");
        return nullptr;
    }
    table->NbSignMax = capacity;
    table->NbSign = 0;
    return table;
}

// Grows only when n exceeds NbSignMax and never shrinks, then zeroes the first n slots and empties
// the table. If realloc fails, the old array is kept and null is returned.
SdifSignatureTabT* SdifReInitSignatureTab(SdifSignatureTabT* table, uint32_t n)
{
    if (table->NbSignMax < n)
    {
        auto* grown = static_cast<SdifSignature*>(std::realloc(table->Tab, static_cast<size_t>(n) * sizeof(SdifSignature)));
        if (!grown)
        {
            _SdifError(eAllocFail, "SignTab->Tab RE-allocation");
            return nullptr;
        }
        table->Tab = grown;
        table->NbSignMax = n;
    }
    std::memset(table->Tab, 0, static_cast<size_t>(n) * sizeof(SdifSignature));
    table->NbSign = 0;
    return table;
}

// Searches the first NbSign entries in order. Returns the signature when found and 0 otherwise, so
// a search for 0 reads as "not found" either way.
SdifSignature SdifIsInSignatureTab(const SdifSignatureTabT* table, SdifSignature signature)
{
    for (uint32_t i = 0; i < table->NbSign; ++i)
        if (table->Tab[i] == signature)
            return signature;
    return 0;
}

void SdifKillSignatureTab(SdifSignatureTabT* table)
{
    if (!table)
        return;
    std::free(table->Tab);
    delete table;
}

// ---------------------------------------------------------------------------------------------
// Growable text
// ---------------------------------------------------------------------------------------------

SdifStringT* SdifStringNew()
{
    auto* string = new (std::nothrow) SdifStringT{};
    // The text starts as 128 zeroed bytes, which is an empty NUL-terminated string.
    char* block = string ? static_cast<char*>(std::calloc(128, 1)) : nullptr;
    if (!block)
    {
        // errno is saved because delete and fprintf may change it before strerror reads it.
        const int saved = errno;
        delete string;
        std::fprintf(SdifGetStdErr(), "SdifStringNew memory allocation: %s", std::strerror(saved));
        _SdifError(eAllocFail, "SdifString Memory Allocation");
        return nullptr;
    }
    string->str = block;
    string->TotalSize = 128;
    string->SizeW = 0;
    string->NbCharRead = 0;
    return string;
}

// Keeps str NUL-terminated and grows it by doubling. Example: TotalSize 128, SizeW 120, and 20
// characters to append need 141 bytes, so the size becomes 256. On failure the string is left as
// it was and false is returned.
bool SdifStringAppend(SdifStringT* string, const char* text)
{
    const uint64_t length = std::strlen(text);
    const uint64_t needed = string->SizeW + length + 1;
    if (needed > string->TotalSize)
    {
        uint64_t size = string->TotalSize ? string->TotalSize : 128;
        while (size < needed)
            size *= 2;
        char* grown = static_cast<char*>(std::realloc(string->str, size));
        if (!grown)
        {
            std::fprintf(stderr, "No more memory available!!!\n");
            return false;
        }
        string->str = grown;
        string->TotalSize = size;
    }
    std::memcpy(string->str + string->SizeW, text, length + 1);
    string->SizeW += length;
    return true;
}

// Returns the next character as a signed value and advances. It does not stop at SizeW, so callers
// check SdifStringIsEOS first.
int SdifStringGetC(SdifStringT* string)
{
    const int c = static_cast<signed char>(string->str[string->NbCharRead]);
    string->NbCharRead++;
    return c;
}

bool SdifStringUngetC(SdifStringT* string)
{
    if (string->NbCharRead == 0)
        return false;
    string->NbCharRead--;
    return true;
}

// A negative read count also counts as the end.
bool SdifStringIsEOS(const SdifStringT* string)
{
    return string->NbCharRead < 0 || static_cast<uint64_t>(string->NbCharRead) >= string->SizeW;
}

void SdifStringFree(SdifStringT* string)
{
    if (!string)
        return;
    std::free(string->str);
    delete string;
}

// ---------------------------------------------------------------------------------------------
// Small text operations
// ---------------------------------------------------------------------------------------------

size_t SdifStrLen(const char* text)
{
    return std::strlen(text);
}

int SdifStrCmp(const char* a, const char* b)
{
    return std::strcmp(a, b);
}

bool SdifStrEq(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

// Allocates size zeroed bytes (one when size is 0) and copies at most size characters, so a
// shorter text leaves the rest as NUL. On allocation failure the text itself is passed as the
// error message.
char* SdifCreateStrNCpy(const char* text, size_t size)
{
    char* copy = static_cast<char*>(std::calloc(size ? size : 1, 1));
    if (!copy)
    {
        _SdifError(eAllocFail, text);
        return nullptr;
    }
    std::strncpy(copy, text, size);
    return copy;
}

void SdifKillStr(char* text)
{
    if (!text)
    {
        _SdifError(eFreeNull, "String free");
        return;
    }
    std::free(text);
}

// Returns the part after the last ':'; '/' is not a separator here. "a:b:c" gives "c", a name with
// no ':' comes back as is, and the result points into path.
const char* SdifBaseName(const char* path)
{
    const char* last = std::strrchr(path, ':');
    return last ? last + 1 : path;
}
