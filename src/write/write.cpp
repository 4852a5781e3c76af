#include "write/write.h"

#include "formats/svf_writer.h"
#include "write/job.h"

void WriteSvfFile(const std::string &name, const DeviceParams &device,
                  const JobSections &sections) {
    SvfWriter svf(name);
    SendJob(svf, device, sections);
    svf.Close();
}
