// The picture path of the frontend: the emulated screen lives in one texture that the machine
// fills line range by line range; a present draws it as one quad placed by the user's
// settings (aspect, zoom, border, filter or screen shader), puts the overlay on top and swaps.
// Presentation is synchronous: it happens inside the machine's frame slice on the GUI thread.
//
// Also here: the GL set-up (extension report, user screen shaders and scaling scripts from
// the application directory, the idle-screen pictures), the choice of filter and scaling
// script, and the read-back of the shown picture for screenshots and thumbnails.
#include <GL/glu.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "acore/afile.h"
#include "acore/alog.h"
#include "acore/aqt.h"
#include "frontend/qfrontend.h"
#include "frontend/qfscaler_setup.h"
#include "frontend/qfscaler_trial.h"

// The compiled-in resources of the frontend library; a static library keeps them only when
// something names them.
static void initFrontendResources()
{
    Q_INIT_RESOURCE(shaders);
    Q_INIT_RESOURCE(res);
}

namespace {

// The part of a file name before its first dot: "crt.old.frag" names the shader "crt".
QString baseNameOf(const QString &fileName)
{
    return fileName.section(QLatin1Char('.'), 0, 0);
}

// Entries of dir matching the pattern, files only (hidden ones too: ".frag" is the shader
// with the empty name), in directory order.
QStringList listFiles(const QString &dir, const QString &pattern)
{
    return QDir(dir).entryList(QStringList() << pattern, QDir::Files | QDir::Hidden, QDir::Unsorted);
}

// The largest scale factor a scaling script or frame buffer is run with.
constexpr int maxScale = 6;

} // namespace

// ---- Frontend: the emulated screen ----

void QFrontend::xSetScreenFormat(int, const feScreenFormat *format)
{
    if (!format) return;
    makeCurrent();
    screenWidth = format->width;
    screenHeight = format->height;
    screenPixelFormat = uint32_t(format->pixelFormat);
    screenBorder = format->adjust;
    screenTexture.release();
    // A size the GL cannot hold gets no texture: uploads and presents then do nothing.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize <= 0) maxSize = 2048;
    if (screenWidth > 0 && screenHeight > 0 && screenWidth <= maxSize && screenHeight <= maxSize)
        screenTexture.createEmpty(screenWidth, screenHeight, screenPixelFormat);
    if (screenTexture.isEmpty()) return;
    float ox = 0, oy = 0;
    picturePlacement(float(screenWidth), float(screenHeight), &ox, &oy);
    for (QOpenGLShaderProgram *program : qAsConst(screenPrograms)) {
        program->bind();
        const int unit = program->uniformLocation("screenTexture");
        if (unit >= 0) program->setUniformValue(unit, 0);
        const int padded = program->uniformLocation("textureSize");
        if (padded >= 0)
            program->setUniformValue(padded, float(screenTexture.paddedWidth()),
                                     float(screenTexture.paddedHeight()));
        const int used = program->uniformLocation("usedTextureSize");
        if (used >= 0) program->setUniformValue(used, float(screenWidth), float(screenHeight));
        const int size = program->uniformLocation("screenSize");
        if (size >= 0) program->setUniformValue(size, float(width()) - 2 * ox, float(height()) - 2 * oy);
        program->release();
    }
}

void QFrontend::xSetBorderColor(int, uint8_t red, uint8_t green, uint8_t blue)
{
    borderColor[0] = std::min(red / 255.0f, 1.0f);
    borderColor[1] = std::min(green / 255.0f, 1.0f);
    borderColor[2] = std::min(blue / 255.0f, 1.0f);
}

void QFrontend::xUploadLines(int, int firstLine, int lineCount, const void *picture)
{
    if (screenTexture.isEmpty() || !picture) return;
    // A repaint made for the overlay alone uploads no new lines of the machine.
    if (!(painting && overlayRefresh)) ++uploadCount;
    // Rows outside the screen are not the machine's to write: the range is clipped.
    const int64_t first = std::max<int64_t>(firstLine, 0);
    const int64_t end = std::min<int64_t>(int64_t(firstLine) + lineCount, screenTexture.height());
    if (end <= first) return;
    makeCurrent();
    const size_t rowBytes = size_t(screenWidth) * size_t(glBytesPerPixel(screenPixelFormat));
    const uint8_t *rows = static_cast<const uint8_t *>(picture) + size_t(first) * rowBytes;
    screenTexture.update(0, int(first), rows, screenWidth, int(end - first), screenPixelFormat);
}

void QFrontend::xPresentFrame(int screen, const void *picture)
{
    if (screenTexture.isEmpty()) return;
    if (picture) xUploadLines(screen, 0, screenTexture.height(), picture);
    const float w = float(screenTexture.width()), h = float(screenTexture.height());
    float ox = 0, oy = 0;
    picturePlacement(w, h, &ox, &oy);
    beginScreenFrame(ox, oy);

    const float W = float(width()), H = float(height());
    glColor4f(1, 1, 1, 1);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glBindTexture(GL_TEXTURE_2D, screenTexture.name());
    const bool shaded = screenProgram && screenProgram->isLinked();
    const bool nearest = shaded || screenFilter == 0;
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    const GLint wrap = nearest ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    if (shaded) screenProgram->bind();
    const float u = w / float(screenTexture.paddedWidth()), v = h / float(screenTexture.paddedHeight());
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(ox, oy);
    glTexCoord2f(u, 0);
    glVertex2f(W - ox, oy);
    glTexCoord2f(u, v);
    glVertex2f(W - ox, H - oy);
    glTexCoord2f(0, v);
    glVertex2f(ox, H - oy);
    glEnd();
    if (shaded) screenProgram->release();
    endScreenFrame();
}

// ---- drawing steps shared with the draw batches ----

void QFrontend::viewSetup(int viewWidth, int viewHeight, bool framebuffer)
{
    glScissor(0, 0, viewWidth, viewHeight);
    glViewport(0, 0, viewWidth, viewHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (framebuffer)
        gluOrtho2D(0, viewWidth, 0, viewHeight);
    else
        gluOrtho2D(0, viewWidth, viewHeight, 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_SCISSOR_TEST);
}

void QFrontend::picturePlacement(float w, float h, float *ox, float *oy, float *scale) const
{
    const float W = float(width()), H = float(height());
    if (keepAspect && w > 0 && h > 0) {
        const float s = std::min(W / w, H / h);
        *ox = (W - s * w) / 2;
        *oy = (H - s * h) / 2;
        if (scale) *scale = s;
    } else {
        *ox = *oy = 0;
        if (scale) *scale = 1;
    }
}

void QFrontend::beginScreenFrame(float ox, float oy)
{
    const int iw = width(), ih = height();
    const float W = float(iw), H = float(ih);
    viewSetup(iw, ih, false);
    if (extendBackground) glClearColor(borderColor[0], borderColor[1], borderColor[2], 0);
    if (keepAspect || (allowBorders && screenBorder != 0)) glClear(GL_COLOR_BUFFER_BIT);

    // Zoom and a positive border scale the picture about the widget centre.
    bool scaled = false;
    float b = 1;
    if (zoom != 0) {
        b = float(zoom + 100) / 100.0f;
        scaled = true;
    }
    if (allowBorders && screenBorder > 0) {
        b -= float(screenBorder) / 65536.0f;
        scaled = true;
    }
    if (scaled) {
        glTranslatef(-(b - 1) * W / 2, -(b - 1) * H / 2, 0);
        glScalef(b, b, 1);
    }

    // A negative border is cut off the picture's edges by the scissor, carried through the
    // same zoom about the centre.
    if (allowBorders && screenBorder < 0) {
        const float f = (float(-screenBorder) / 65536.0f) / 2;
        const float z = (float(zoom) / 100.0f) / 2;
        float X = ox + (W - 2 * ox) * f;
        X = X - (W - 2 * X) * z;
        float Y = oy + (H - 2 * oy) * f;
        Y = Y - (H - 2 * Y) * z;
        if (X < 0) X = 0;
        if (Y < 0) Y = 0;
        glScissor(int(X), int(Y), int(W - 2 * X), int(H - 2 * Y));
    }
}

void QFrontend::endScreenFrame()
{
    glScissor(0, 0, width(), height());
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    drawOverlay();
    drawPlayBar();
    if (!painting) swapBuffers();
    glClearColor(0, 0, 0, 0);
}

// ---- Qt entry points ----

void QFrontend::resizeGL(int newWidth, int newHeight)
{
    viewSetup(newWidth, newHeight, false);
    glClear(GL_COLOR_BUFFER_BIT);
    if (platform && screenWidth != 0 && screenHeight != 0) {
        float ox = 0, oy = 0;
        picturePlacement(float(screenWidth), float(screenHeight), &ox, &oy);
        for (QOpenGLShaderProgram *program : qAsConst(screenPrograms)) {
            program->bind();
            const int size = program->uniformLocation("screenSize");
            if (size >= 0)
                program->setUniformValue(size, float(newWidth) - 2 * ox, float(newHeight) - 2 * oy);
            program->release();
        }
    }
    placePlayBar();
}

void QFrontend::paintGL()
{
    if (!platform) {
        overlayRefresh = false;
        drawIdleScreen();
        return;
    }
    painting = true;
    platform->presentFrame(false);
    painting = false;
    overlayRefresh = false;
}

void QFrontend::zSetScreenShader(int mode, const QString &name)
{
    screenFilter = mode;
    screenProgram = mode >= 2 ? screenPrograms.value(name, nullptr) : nullptr;
}

QImage QFrontend::grabScreen(bool nativeSize)
{
    if (screenTexture.isEmpty()) return QImage();
    makeCurrent();
    // The front buffer cannot be read back everywhere (a software rasteriser on X, a
    // compositing desktop): the frame is drawn once more into the back buffer, without a
    // swap, and read from there. That is the very drawing the window shows.
    const bool wasPainting = painting;
    painting = true;
    if (platform)
        platform->presentFrame(false);
    else
        xPresentFrame(0, nullptr);
    painting = wasPainting;
    glReadBuffer(GL_BACK);
    QImage image = grabFrameBuffer(false);
    const float w = float(screenTexture.width()), h = float(screenTexture.height());
    if (keepAspect) {
        float ox = 0, oy = 0, s = 1;
        picturePlacement(w, h, &ox, &oy, &s);
        image = image.copy(int(ox), int(oy), int(s * w), int(s * h));
    }
    if (nativeSize) image = image.scaled(int(w), int(h), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// ---- GL set-up ----

void QFrontend::writeTextFile(const QString &path, const AString &text)
{
    // Only a regular file is replaced: a FIFO would hold up the start until some process reads
    // it, and a device (also behind a link) would take the text.
    AFile file(fromQString(path));
    if (!file.open(AFile::Write | AFile::Truncate | AFile::RegularOnly)) {
        if (AFile::isSpecialFile(fromQString(path)))
            aLog("\"" + fromQString(path) + "\" is not a regular file; not written");
        return;
    }
    for (int done = 0; done < text.length();) {
        const int wrote = file.write(text.constData() + done, text.length() - done);
        if (wrote <= 0) break;
        done += wrote;
    }
}

void QFrontend::initializeGL()
{
    initFrontendResources();

    // What the GL offers, for a person looking into problems.
    multiTexture = true;
    shadersSupported = QOpenGLShaderProgram::hasOpenGLShaderPrograms(context()->contextHandle());
    AString report;
    if (!shadersSupported) report += "!!! Unsupport Shaders !!!\n";
    // A core-profile context answers no extension string here.
    if (const GLubyte *extensions = glGetString(GL_EXTENSIONS))
        report += reinterpret_cast<const char *>(extensions);
    if (!report.isEmpty()) writeTextFile(appDir + "/opengl.log", report);

    // Screen shaders: "shaders/*.frag" of the application directory, each linked with the
    // built-in vertex stage.
    QStringList shaderNames;
    if (shadersSupported) {
        const QString dir = appDir + "/shaders";
        for (const QString &file : listFiles(dir, "*.frag")) {
            aLog(fromQString("Load " + file));
            const QString path = dir + "/" + file;
            const QString log = path + ".log";
            // A link among the files may lead to a FIFO or a device: refused before it is
            // opened, so the start never waits on one.
            if (AFile::isSpecialFile(fromQString(path))) {
                aLog(fromQString("\"" + path + "\" is not a regular file; not read"));
                continue;
            }
            AFile source(fromQString(path));
            const bool opened = source.open(AFile::Read | AFile::RegularOnly);
            const AData code = opened ? readFileData(&source, -1) : AData();
            source.close();
            auto *program = new QOpenGLShaderProgram(this);
            const char *failure = nullptr;
            if (!program->addShaderFromSourceFile(QOpenGLShader::Vertex, ":/shaders/raster_filter.vert"))
                failure = "Vertex shader load error...";
            else if (!opened ||
                     !program->addShaderFromSourceCode(
                         QOpenGLShader::Fragment,
                         QByteArray(reinterpret_cast<const char *>(code.constData()), code.size())))
                failure = "Fragment shader load error...";
            else if (!program->link())
                failure = "Link shader error...";
            writeTextFile(log, fromQString(program->log()));
            if (failure) {
                delete program;
                aLog(AString(failure));
                continue;
            }
            const QString name = baseNameOf(file);
            // A later file of the same base name takes the name over.
            if (QOpenGLShaderProgram *older = screenPrograms.value(name, nullptr)) {
                if (screenProgram == older) screenProgram = program;
                delete older;
            }
            screenPrograms.insert(name, program);
            shaderNames << name;
        }
    }
    emit signalShaderList(shaderNames);

    // Texture-scaling scripts: "scalers/*.as" of the application directory, the configured one
    // first. The start waits for them scalerSetUpMs at most; the others arrive while the window
    // runs.
    const QString scalerDir = appDir + "/scalers";
    scaler.setScriptDirectory(fromQString(scalerDir));
    std::vector<ScalerSetUp::Script> scripts;
    for (const QString &file : listFiles(scalerDir, "*.as"))
        scripts.push_back({fromQString(file), fromQString(baseNameOf(file))});
    scalerSetUp = std::make_unique<ScalerSetUp>(scaler, fromQString(scalerDir), std::move(scripts));
    scalerSetUp->configured = fromQString(requestedScript);
    scalerSetUp->cpuLimitMs = scalerCpuLimitMs;
    scalerSetUp->writeLog = [scalerDir](const AString &file, const AString &text) {
        writeTextFile(scalerDir + "/" + toQString(file) + ".log", text);
    };
    scalerSetUp->onSettled = [this](size_t) { scalersArrived = true; };
    scalerSetUp->runUntil(ScalerTrial::monotonicNs() + int64_t(std::max(scalerSetUpMs, 0)) * 1000000);
    // From here on the compilers yield to the program.
    scalerSetUp->lowerPriority();
    scalersReady = true;
    takeInScalers();
    if (scalerSetUp) {
        if (!scalerPollTimer) {
            scalerPollTimer = new QTimer(this);
            connect(scalerPollTimer, &QTimer::timeout, this, [this] {
                if (!scalerSetUp) return;
                scalersArrived = false;
                scalerSetUp->poll();
                if (scalersArrived) takeInScalers();
            });
        }
        scalerPollTimer->start(scalerPollMs);
    }

    // The idle screen's pictures, stored bottom-up as the GL wants them.
    const QImage logo = QGLWidget::convertToGLFormat(QIcon(":/res/logo.svg").pixmap(256, 256).toImage());
    logoTexture.create(logo.constBits(), logo.width(), logo.height(), unsigned(logo.depth()) << 16);
    const QDate today = setupDate.isValid() ? setupDate : QDate::currentDate();
    if (today.month() == 5 && today.day() >= 8 && today.day() <= 10) {
        const QImage holiday = QGLWidget::convertToGLFormat(QImage(":/res/9may.png"));
        holidayTexture.create(holiday.constBits(), holiday.width(), holiday.height(),
                              unsigned(holiday.depth()) << 16);
    }
    createPlayBar();
}

void QFrontend::takeInScalers()
{
    scalersArrived = false;
    emitScalerLists();
    // A requested script that has just arrived is selected now.
    if (scalingRequested && !scaler.hasSelection()) {
        for (const ScalerSetUp::Script &script : scalerSetUp->scripts())
            if (script.listed() && toQString(script.name) == requestedScript) {
                zSetScalingMode(requestedScale, requestedScript);
                break;
            }
    }
    if (scalerSetUp->finished()) {
        scaler.finishCompiling();
        if (scalerPollTimer) scalerPollTimer->stop();
        scalerSetUp.reset();
    }
}

void QFrontend::emitScalerLists()
{
    QStringList names, compiling, refused;
    for (const ScalerSetUp::Script &script : scalerSetUp->scripts()) {
        if (script.listed()) names << toQString(script.name);
        if (script.pending()) compiling << toQString(script.name);
        if (script.state == ScalerSetUp::Refused) refused << toQString(script.file);
    }
    if (names != sentScalerNames || !sentScalers) emit signalScalerList(names);
    sentScalerNames = names;
    sentScalers = true;
    emit signalScalerStates(compiling, refused);
}

void QFrontend::zSetScalingMode(int mode, const QString &name)
{
    scalingRequested = true;
    requestedScale = mode;
    requestedScript = name;
    // Until the scripts are set up there is nothing to select: the set-up selects it then.
    if (!scalersReady) {
        textureScale = 1;
        return;
    }
    // A script still compiling is selected when it arrives (takeInScalers).
    if (scalerSetUp)
        for (const ScalerSetUp::Script &script : scalerSetUp->scripts())
            if (script.pending() && toQString(script.name) == name) {
                scaler.deselect();
                textureScale = 1;
                return;
            }
    textureScale = std::clamp(mode, 1, maxScale);
    if (scaler.select(fromQString(name)) < 0) {
        aLog(scaler.messages());
        textureScale = 1;
    }
}

void QFrontend::releaseScreenObjects()
{
    screenTexture.release();
}
