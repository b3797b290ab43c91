#include "LogArchive.h"

#include "Logger.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace korvex {

namespace {

juce::File toJuceFile(const std::filesystem::path& path)
{
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

std::filesystem::path userHomeFolder()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName().toStdString();
}

// Regular files directly inside the folder, by name; links and folders are left out. A missing or
// unreadable folder has none.
std::vector<std::filesystem::path> logFilesIn(const std::filesystem::path& logDirectory)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(logDirectory, error), end; ! error && it != end; it.increment(error))
        if (it->symlink_status(error).type() == std::filesystem::file_type::regular)
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

bool isAcceptableArchiveName(std::string_view archiveName)
{
    // A leading dot also refuses "." and "..".
    return ! archiveName.empty() && archiveName.front() != '.'
        && archiveName.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::filesystem::path> logArchiveFile(std::string_view archiveName)
{
    return logArchiveFile(archiveName, userHomeFolder());
}

std::optional<std::filesystem::path> logArchiveFile(std::string_view archiveName, const std::filesystem::path& homeFolder)
{
    if (! isAcceptableArchiveName(archiveName))
        return std::nullopt;
    const auto downloads = homeFolder / "Downloads";
    std::error_code error;
    const auto status = std::filesystem::status(downloads, error);
    const bool useDownloads = std::filesystem::exists(status) && ! std::filesystem::is_regular_file(status);
    return (useDownloads ? downloads : homeFolder) / archiveName;
}

bool saveLogArchive(std::string_view archiveName)
{
    std::filesystem::path logDirectory;
    try {
        logDirectory = defaultLogDirectory();
    } catch (const std::exception&) {
        return false;  // an unsafe temporary folder is not read
    }
    return saveLogArchive(archiveName, logDirectory, userHomeFolder());
}

bool saveLogArchive(std::string_view archiveName, const std::filesystem::path& logDirectory, const std::filesystem::path& homeFolder)
{
    const auto archive = logArchiveFile(archiveName, homeFolder);
    if (! archive)
        return false;
    // Only a regular file of that name is appended to: a link would be followed to wherever it points,
    // and a pipe would hold the worker.
    std::error_code error;
    const auto existing = std::filesystem::symlink_status(*archive, error);
    if (std::filesystem::exists(existing) && ! std::filesystem::is_regular_file(existing))
        return false;

    // Appends after any old content: FileOutputStream opens an existing file at its end.
    juce::FileOutputStream stream(toJuceFile(*archive), logArchiveBufferBytes);
    if (! stream.openedOk())
        return false;

    // Each file is read now rather than when the builder writes, so a rotation in between (another
    // thread may be logging) cannot make a listed file vanish half-way through the archive.
    const juce::String folderInArchive = juce::String::fromUTF8(archiveName.data(), static_cast<int>(archiveName.size())) + "/";
    juce::ZipFile::Builder builder;
    for (const auto& file : logFilesIn(logDirectory)) {
        const juce::File source = toJuceFile(file);
        juce::MemoryBlock contents;
        if (! source.loadFileAsData(contents))
            continue;
        builder.addEntry(new juce::MemoryInputStream(std::move(contents)), logArchiveCompressionLevel,
                         folderInArchive + source.getFileName(), source.getLastModificationTime());
    }

    if (! builder.writeToStream(stream, nullptr))
        return false;
    stream.flush();
    return stream.getStatus().wasOk();
}

}  // namespace korvex
