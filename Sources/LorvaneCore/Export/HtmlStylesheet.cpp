/*
 * Keeps the exported page's complete stylesheet in one compile-time string and hands it out as a
 * view. The CSS first defines its colours, separators and three font stacks as custom properties
 * on :root. It then styles the page's classes: the sheet, header tiles, summary lead and tags,
 * sections, decision table, boxes, quotes, tasks, speech paragraphs and footer. Two media blocks
 * follow, one for viewports up to 780 px and one for print, and later rules of equal weight
 * override earlier ones.
 */
#include "LorvaneCore/Export/HtmlStylesheet.h"

namespace lorvane {
namespace {

// A raw literal with the CSS delimiter, so quotes and backslashes in the CSS need no escaping;
// only a literal ')CSS"' inside would end it early. The text starts right at the opening CSS
// comment and ends with the line feed before the delimiter, which is the final line feed the
// header promises. For scale: 210 mm at 96 px per inch is about 794 px, and with 2 × 20 px body
// padding the desk view needs about 834 px. The fixed-width sheet switches to full width only
// below 780 px.
constexpr std::string_view stylesheet =
    R"CSS(/* Палитра документа своя и теплее, чем у окна программы: кремовый лист на кофейном
   столе. Подгонять её под окно не нужно, документ живёт отдельно от него.
   Шрифты вшиты в страницу, чтобы она открывалась и печаталась без сети. */
:root{--paper:#fffaf3;--desk:#e9dcc8;--card2:#f8f1e5;--fg:#241a14;--fg2:#4a382c;--fg3:#7a6656;--sep:rgba(36,26,20,.16);--accent:#8f4f1f;--accent-soft:rgba(143,79,31,.07);--serif:Spectral, Georgia, 'Times New Roman', serif;--sans:'Golos Text', -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif;--mono:'JetBrains Mono', ui-monospace, 'SF Mono', Menlo, monospace}
*{box-sizing:border-box}
body{margin:0;background:var(--desk);color:var(--fg2);font-family:var(--sans);font-size:11.5pt;line-height:1.62;-webkit-font-smoothing:antialiased;padding:40px 20px 80px}
.sheet{width:210mm;margin:0 auto;padding:20mm 22mm 24mm;background:var(--paper);box-shadow:0 24px 60px rgba(80,50,25,.18)}
h1,h2,h3{font-family:var(--serif);font-weight:500;letter-spacing:-.01em;margin:0;color:var(--fg)}
p{margin:0 0 10px;text-wrap:pretty}
ul{margin:0 0 14px;padding-left:18px}
li{margin-bottom:6px}
li::marker{color:var(--fg3)}
strong,b{font-weight:600;color:var(--fg)}
.mono{font-family:var(--mono)}
.eyebrow{font-family:var(--mono);font-size:8pt;letter-spacing:.14em;text-transform:uppercase;color:var(--accent)}
.head{padding-bottom:22px;border-bottom:1px solid var(--sep)}
.head .eyebrow{display:block;margin-bottom:14px}
.head h1{font-size:26pt;line-height:1.12;letter-spacing:-.02em;max-width:24ch}
.head-sub{margin:14px 0 0;max-width:60ch;font-size:12pt;line-height:1.55;color:var(--fg2)}
.meta{margin-top:22px;display:flex;border:1px solid var(--sep);border-radius:6px;overflow:hidden}
.meta>div{flex:1 1 0;min-width:0;padding:12px 14px;border-right:1px solid var(--sep)}
.meta>div:last-child{border-right:none}
.meta-val{font-family:var(--mono);font-size:15pt;color:var(--accent)}
.meta-lbl{margin-top:3px;font-size:7.5pt;letter-spacing:.1em;text-transform:uppercase;color:var(--fg3)}
.people{margin-top:14px;font-size:10pt;color:var(--fg3)}
.people b{font-weight:500;color:var(--fg2)}
.lead{margin-top:26px;padding:18px 20px;background:var(--card2);border-radius:8px}
.lead .eyebrow{display:block;margin-bottom:10px}
.lead p{font-size:12pt;line-height:1.58;color:var(--fg);margin-bottom:0}
.tags{margin-top:14px}
.tag{display:inline-block;margin:0 6px 6px 0;padding:2px 9px;border-radius:999px;background:var(--card2);border:1px solid var(--sep);font-size:9pt;color:var(--fg3)}
.section{margin-top:30px}
.section-head{display:flex;align-items:baseline;gap:12px;padding-bottom:10px;border-bottom:1px solid var(--sep)}
.section-head h2{flex:1;font-size:16pt}
.section-head .at{font-family:var(--mono);font-size:9pt;color:var(--fg3)}
.section-body{padding-top:14px}
.section-body>:last-child{margin-bottom:0}
.decisions{width:100%;margin:0 0 14px;border-collapse:collapse;font-size:10.5pt}
.decisions th{padding:0 10px 6px 0;border-bottom:1px solid var(--sep);font-family:var(--mono);font-size:7.5pt;font-weight:400;letter-spacing:.1em;text-transform:uppercase;text-align:left;color:var(--fg3)}
.decisions td{padding:9px 10px 9px 0;border-bottom:1px solid var(--sep);vertical-align:top}
.decisions tr:last-child td{border-bottom:none}
.decisions td:last-child,.decisions th:last-child{padding-right:0}
.decisions .who{width:22%;white-space:nowrap;color:var(--fg);font-weight:500}
.decisions .when{width:20%;white-space:nowrap;font-family:var(--mono);font-size:9.5pt;color:var(--fg3)}
.box{margin:16px 0;padding:14px 18px;border-left:2px solid var(--accent);background:var(--accent-soft);border-radius:0 6px 6px 0}
.box.caution{border-left:none;border:1px dashed var(--sep);background:var(--card2);border-radius:6px}
.box h4{margin:0 0 6px;font-family:var(--sans);font-size:8pt;font-weight:600;letter-spacing:.12em;text-transform:uppercase;color:var(--accent)}
.box.caution h4{color:var(--fg)}
.box p{margin:0;font-size:10.5pt;line-height:1.55;color:var(--fg)}
.quote{margin:18px 0;padding-left:18px;border-left:2px solid var(--accent);font-family:var(--serif);font-size:13pt;font-style:italic;line-height:1.5;color:var(--fg)}
.quote-author{margin-top:8px;font-family:var(--sans);font-style:normal;font-size:9.5pt;color:var(--fg3)}
.tasks{margin-top:30px}
.tasks-group{margin:18px 0 6px}
.task{display:flex;gap:12px;padding:9px 0;border-bottom:1px solid var(--sep)}
.task:last-child{border-bottom:none}
.task .mark{width:12px;height:12px;margin-top:4px;flex:none;border:1px solid var(--fg3);border-radius:2px}
.task b{display:block;font-size:10.5pt;font-weight:600;color:var(--fg)}
.task span{display:block;margin-top:2px;font-size:9.5pt;line-height:1.45;color:var(--fg3)}
.speech{margin-bottom:12px}
.tc{font-family:var(--mono);font-size:9pt;color:var(--fg3)}
.note,.doc-footer{margin-top:34px;padding-top:14px;border-top:1px solid var(--sep);font-family:var(--mono);font-size:8.5pt;color:var(--fg3)}
/* На узком экране лист занимает всю ширину, но поля остаются: строка вплотную к краю
   телефона читается плохо. Плитки с цифрами встают по две в ряд. */
@media (max-width:780px){
body{padding:0;background:var(--paper)}
.sheet{width:auto;padding:26px 26px 44px;box-shadow:none}
.meta{flex-wrap:wrap}
.meta>div{flex:1 1 50%}
.meta>div:nth-child(2){border-right:none}
.meta>div:nth-child(-n+2){border-bottom:1px solid var(--sep)}
}
/* Печать: A4, фоны сохраняются в PDF. Кремовый фон у всей страницы, а не только у листа,
   иначе последняя страница ниже текста остаётся белой. Ширина печати меньше 780 точек,
   поэтому плитки снова ставятся в один ряд, иначе сработали бы правила узкого экрана;
   селектор плиток здесь того же веса, что и у тех правил, и стоит позже, поэтому перебивает их. */
@media print{
@page{size:A4 portrait;margin:18mm 20mm}
html{-webkit-print-color-adjust:exact;print-color-adjust:exact;background:var(--paper)}
html::before{content:"";position:fixed;inset:0;z-index:-1;background:var(--paper)}
body{background:var(--paper);padding:0}
.sheet{width:auto;padding:0;box-shadow:none;background:var(--paper)}
.meta{flex-wrap:nowrap}
.meta>div:nth-child(n){flex:1 1 0;border-bottom:none;border-right:1px solid var(--sep)}
.meta>div:last-child{border-right:none}
.lead,.box,.quote,.meta,.task,tr{break-inside:avoid;page-break-inside:avoid}
h1,h2,h3,h4,.section-head,.tasks-group{break-after:avoid;page-break-after:avoid}
}
)CSS";

}  // namespace

// The view points at a string literal with static storage, so it stays valid for the whole run and
// callers may keep it. Pass it on together with its size rather than relying on data() alone.
std::string_view htmlStylesheet() { return stylesheet; }

}  // namespace lorvane
