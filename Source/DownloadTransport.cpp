// Download transport: where a transfer that broke goes on (resumed where it broke when the file allows it).
#include "DownloadTransport.h"

#include "BelowTheWindow.h"

ResumePoint resumeWhereItBroke (ResumePoint resume, const juce::String& url, const juce::File& target)
{
    // A transfer broken part-way goes on where it broke, when the server said which file it was sending.
    if (resume.url == url && resume.validator.isNotEmpty() && target.existsAsFile())
        resume.offset = target.getSize();
    if (resume.offset <= 0)
    {
        resume = {};
        target.deleteFile();
    }
    return resume;
}
