// The play page's player: HLS through hls.js where the browser has Media Source Extensions, the browser's
// own playback for HLS elsewhere (Safari) and for plain video files, and a link for anything else.
(function () {
  "use strict";
  var config = window.TARN_PLAY;
  var video = document.getElementById("player");
  var note = document.getElementById("player-note");
  if (!config || !video) return;

  function say(text, link) {
    note.textContent = text;
    if (link) {
      var a = document.createElement("a");
      a.href = link;
      a.target = "_blank";
      a.rel = "noopener noreferrer";
      a.textContent = "在新窗口中打开";
      note.appendChild(document.createTextNode(" "));
      note.appendChild(a);
    }
    note.hidden = false;
  }

  var url = config.url;
  var isHls = /\.m3u8($|[?#])/i.test(url);
  var isFile = /\.(mp4|m4v|webm|ogv|mov)($|[?#])/i.test(url);

  if (isHls && window.Hls && window.Hls.isSupported()) {
    var hls = new window.Hls({ maxBufferLength: 30 });
    var recovered = false;
    hls.on(window.Hls.Events.ERROR, function (event, data) {
      if (!data.fatal) return;
      if (data.type === window.Hls.ErrorTypes.MEDIA_ERROR && !recovered) {
        recovered = true;
        hls.recoverMediaError();
        return;
      }
      hls.destroy();
      say("视频加载失败，请换一个线路试试。", url);
    });
    hls.loadSource(url);
    hls.attachMedia(video);
    video.dataset.player = "hls.js";
  } else if ((isHls && video.canPlayType("application/vnd.apple.mpegurl")) || isFile) {
    video.src = url;
    video.dataset.player = "native";
    video.addEventListener("error", function () { say("视频加载失败，请换一个线路试试。", url); });
  } else {
    // Resource sites also publish their own player pages; those open in a window of their own.
    video.hidden = true;
    say("这一集是网页播放地址。", url);
  }

  video.addEventListener("ended", function () {
    if (config.next) window.location.href = config.next;
  });
})();
