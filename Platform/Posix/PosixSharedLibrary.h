#pragma once
// Shared libraries loaded by path, with the loader's options the engine uses.
//
//   void* runtime = OpenSharedLibrary(path, kSharedLibraryResolveNow | kSharedLibraryGlobal, &error);

enum SharedLibraryFlags
{
    kSharedLibraryLazy = 0,          // functions resolved at their first call
    kSharedLibraryResolveNow = 1,    // every symbol resolved while loading
    kSharedLibraryGlobal = 2,        // its symbols serve libraries loaded later
    kSharedLibraryKeepMapped = 4,    // its code stays mapped after the last close
};

// Null on failure; *error (when given) then says why, valid until the next call.
void* OpenSharedLibrary(const char* path, int flags, const char** error);
void* FindSharedLibrarySymbol(void* library, const char* name);
void CloseSharedLibrary(void* library);

// Fills a typed function slot from a library's symbol; false (and a null
// slot) when the library lacks it.
template <typename Function>
bool FindSharedLibraryFunction(void* library, const char* name, Function& slot)
{
    slot = reinterpret_cast<Function>(FindSharedLibrarySymbol(library, name));
    return slot != nullptr;
}

// A table of a library's functions filled when the library is first needed,
// not at the program's start: the code that uses it opens it and reports what
// cannot work without it, instead of every run paying for loading it.
//
//   #define ZARVO_OGG_FUNCTIONS(X) X(ogg_sync_init) X(ogg_sync_clear)
//   ZARVO_LIBRARY_FUNCTIONS(OggFunctions, ZARVO_OGG_FUNCTIONS)
//   const OggFunctions* ogg = OggFunctions::Open("libogg.so.0", "no movie can be played");
//   if (ogg) ogg->ogg_sync_init(&state);
//
// Open runs once per table: later calls return the same answer. On failure
// standard error says which library or function is missing and the
// consequence; the table is then null.
#define ZARVO_LIBRARY_FUNCTION_SLOT(name) decltype(&::name) name = nullptr;
// The name is looked up as the headers spell it, after their own renaming macros.
#define ZARVO_LIBRARY_FUNCTION_NAME(name) #name
#define ZARVO_LIBRARY_FUNCTION_FIND(name)                                                                              \
    complete = table.Find(library, soname, consequence, ZARVO_LIBRARY_FUNCTION_NAME(name), table.name) && complete;
#define ZARVO_LIBRARY_FUNCTIONS(TableName, LIST)                                                                       \
    struct TableName                                                                                                   \
    {                                                                                                                  \
        LIST(ZARVO_LIBRARY_FUNCTION_SLOT)                                                                              \
        static const TableName* Open(const char* soname, const char* consequence)                                      \
        {                                                                                                              \
            static const TableName* opened = Load(soname, consequence);                                                \
            return opened;                                                                                             \
        }                                                                                                              \
                                                                                                                       \
    private:                                                                                                           \
        static const TableName* Load(const char* soname, const char* consequence)                                      \
        {                                                                                                              \
            static TableName table;                                                                                    \
            void* library = OpenLibraryForTable(soname, consequence);                                                  \
            if (!library)                                                                                              \
                return nullptr;                                                                                        \
            bool complete = true;                                                                                      \
            LIST(ZARVO_LIBRARY_FUNCTION_FIND)                                                                          \
            return complete ? &table : nullptr;                                                                        \
        }                                                                                                              \
        template <typename Function>                                                                                   \
        static bool Find(void* library, const char* soname, const char* consequence, const char* name, Function& slot) \
        {                                                                                                              \
            if (FindSharedLibraryFunction(library, name, slot))                                                        \
                return true;                                                                                           \
            ReportMissingLibraryFunction(soname, name, consequence);                                                   \
            return false;                                                                                              \
        }                                                                                                              \
    };

// Opens a library for a function table, kept mapped for the rest of the run;
// null, with the reason and the consequence on standard error, when it cannot.
void* OpenLibraryForTable(const char* soname, const char* consequence);
void ReportMissingLibraryFunction(const char* soname, const char* function, const char* consequence);
