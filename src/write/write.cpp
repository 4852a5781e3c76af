#include "write/write.h"

#include "formats/svf_writer.h"
#include "formats/xsvf_writer.h"
#include "write/job.h"

void WriteOutputFiles(const OutputFiles &files, const DeviceParams &device,
                      const JobSections &job) {
    if (!files.Svf.empty() && !files.Xsvf.empty()) {
        SvfWriter svf(files.Svf);
        XsvfWriter xsvf(files.Xsvf, files.TckKhz);
        jtag::Both<SvfWriter, XsvfWriter> both{svf, xsvf};
        SendJob(both, device, job);
        // Both written out before either takes its name: a write that fails leaves both old
        // files as they were.
        svf.Finish();
        xsvf.Finish();
        svf.Close();
        xsvf.Close();
    } else if (!files.Svf.empty()) {
        SvfWriter svf(files.Svf);
        SendJob(svf, device, job);
        svf.Close();
    } else {
        XsvfWriter xsvf(files.Xsvf, files.TckKhz);
        SendJob(xsvf, device, job);
        xsvf.Close();
    }
}
