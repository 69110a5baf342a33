// The play page's player: HLS through hls.js where the browser has Media Source Extensions, the browser's
// own playback for HLS elsewhere (Safari) and for plain video files, and a link for anything else.
//
// Nothing but the playlist loads before playback starts. A visitor who came by a click on an episode link
// (the address carries autoplay=1) gets playback at once: with sound where the browser allows it, muted
// with a button that turns the sound on where it allows only that, and the play button where it allows
// neither. The end of an episode opens the next one, which plays on the same way.
(function () {
  "use strict";
  var config = window.TARN_PLAY;
  var video = document.getElementById("player");
  var note = document.getElementById("player-note");
  var startButton = document.getElementById("player-start");
  var unmuteButton = document.getElementById("player-unmute");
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
  }

  // The key is dropped from the address shown, so a reload or a copied address opens the episode paused.
  var autoplay = /(^|&)autoplay=1(&|$)/.test(location.search.slice(1));
  if (autoplay && window.history.replaceState) {
    var query = location.search.slice(1).replace(/(^|&)autoplay=1(?=&|$)/g, "").replace(/^&/, "");
    var shown = location.pathname + (query ? "?" + query : "") + location.hash;
    window.history.replaceState(window.history.state, "", shown);
  }

  function offerStart() {
    if (video.paused) startButton.hidden = false;
  }

  function start() {
    var attempt = video.play();
    // Browsers whose play() gives no promise have started, or left the element paused when they refuse.
    if (!attempt) {
      offerStart();
      return;
    }
    attempt.catch(function (error) {
      if (error.name !== "NotAllowedError") return;
      video.muted = true;
      video.play().then(function () {
        unmuteButton.hidden = false;
      }, function (mutedError) {
        // Another failure (a newer load or a pause took the start over) is no refusal to answer.
        if (mutedError.name !== "NotAllowedError") return;
        video.muted = false;
        offerStart();
      });
    });
  }

  // What playback needs loaded once it is asked for; the kinds of player below set it.
  var load = function () {};
  // The browser's own controls come with playback: before it they would only frame the play button with a
  // loading spinner.
  video.addEventListener("play", function () {
    startButton.hidden = true;
    video.controls = true;
    load();
  });
  video.addEventListener("volumechange", function () {
    if (!video.muted) unmuteButton.hidden = true;
  });
  // The buttons hide once they have done their part; the focus goes to the player (its controls with it), where
  // Space pauses, rather than falling to the page, where Space scrolls.
  function focusPlayer() {
    video.controls = true;
    video.focus();
  }
  startButton.addEventListener("click", function () {
    focusPlayer();
    var attempt = video.play();
    // A start that fails after the click is the stream's failure, which the player's error handler tells.
    if (attempt) attempt.catch(function () {});
  });
  unmuteButton.addEventListener("click", function () {
    video.muted = false;
    focusPlayer();
  });

  var url = config.url;
  var isHls = /\.m3u8($|[?#])/i.test(url);
  var isFile = /\.(mp4|m4v|webm|ogv|mov)($|[?#])/i.test(url);

  if (isHls && window.Hls && window.Hls.isSupported()) {
    var hls = new window.Hls({ autoStartLoad: false });
    var parsed = false;
    var wanted = false;
    var loading = false;
    var begin = function () {
      if (!parsed || !wanted || loading) return;
      loading = true;
      hls.startLoad();
    };
    load = function () {
      wanted = true;
      begin();
    };
    var recovered = false;
    hls.on(window.Hls.Events.ERROR, function (event, data) {
      if (!data.fatal) return;
      if (data.type === window.Hls.ErrorTypes.MEDIA_ERROR && !recovered) {
        recovered = true;
        hls.recoverMediaError();
        return;
      }
      hls.destroy();
      startButton.hidden = true;
      say("视频加载失败，请换一个线路试试。", url);
    });
    hls.on(window.Hls.Events.MANIFEST_PARSED, function () {
      parsed = true;
      begin();
      if (autoplay) start();
      else offerStart();
    });
    hls.loadSource(url);
    hls.attachMedia(video);
    video.dataset.player = "hls.js";
  } else if ((isHls && video.canPlayType("application/vnd.apple.mpegurl")) || isFile) {
    video.src = url;
    video.dataset.player = "native";
    video.addEventListener("error", function () {
      startButton.hidden = true;
      say("视频加载失败，请换一个线路试试。", url);
    });
    if (autoplay) start();
    else offerStart();
  } else {
    // Resource sites also publish their own player pages; those open in a window of their own.
    video.hidden = true;
    say("这一集是网页播放地址。", url);
  }

  video.addEventListener("ended", function () {
    if (config.next) window.location.href = config.next;
  });

  // On wide screens the episode lists scroll beside the player: the episode playing is brought into view.
  var side = document.querySelector(".play-side .sources");
  var playing = side && side.querySelector("a.playing");
  if (playing && side.scrollHeight > side.clientHeight) {
    side.scrollTop = playing.offsetTop - side.clientHeight / 2;
  }
})();
