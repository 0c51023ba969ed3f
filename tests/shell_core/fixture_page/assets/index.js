const t="▶ tijd";document.getElementById("root").textContent=t;
