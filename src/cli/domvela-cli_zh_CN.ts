<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
    <context>
        <name>Cli</name>
        <message>
            <source>No such file or directory</source>
            <translation>没有那个文件或目录</translation>
        </message>
        <message>
            <source>Permission denied</source>
            <translation>权限不够</translation>
        </message>
        <message>
            <source>Operation not permitted</source>
            <translation>不允许的操作</translation>
        </message>
        <message>
            <source>No space left on device</source>
            <translation>设备上没有空间</translation>
        </message>
        <message>
            <source>Disk quota exceeded</source>
            <translation>超出磁盘限额</translation>
        </message>
        <message>
            <source>Read-only file system</source>
            <translation>只读文件系统</translation>
        </message>
        <message>
            <source>Is a directory</source>
            <translation>是一个目录</translation>
        </message>
        <message>
            <source>Not a directory</source>
            <translation>不是目录</translation>
        </message>
        <message>
            <source>File exists</source>
            <translation>文件已存在</translation>
        </message>
        <message>
            <source>Input/output error</source>
            <translation>输入/输出错误</translation>
        </message>
        <message>
            <source>File too large</source>
            <translation>文件过大</translation>
        </message>
        <message>
            <source>Too many open files</source>
            <translation>打开的文件过多</translation>
        </message>
        <message>
            <source>Too many open files in system</source>
            <translation>系统中打开的文件过多</translation>
        </message>
        <message>
            <source>Cannot allocate memory</source>
            <translation>无法分配内存</translation>
        </message>
        <message>
            <source>Resource temporarily unavailable</source>
            <translation>资源暂时不可用</translation>
        </message>
        <message>
            <source>File name too long</source>
            <translation>文件名过长</translation>
        </message>
        <message>
            <source>Too many levels of symbolic links</source>
            <translation>符号连接的层数过多</translation>
        </message>
        <message>
            <source>Device or resource busy</source>
            <translation>设备或资源忙</translation>
        </message>
        <message>
            <source>Text file busy</source>
            <translation>文本文件忙</translation>
        </message>
        <message>
            <source>Invalid cross-device link</source>
            <translation>无效的跨设备连接</translation>
        </message>
        <message>
            <source>Broken pipe</source>
            <translation>断开的管道</translation>
        </message>
        <message>
            <source>Invalid argument</source>
            <translation>无效的参数</translation>
        </message>
        <message>
            <source>No such device or address</source>
            <translation>没有那个设备或地址</translation>
        </message>
        <message>
            <source>is not the journal of a finished run; give another name, or remove the file first</source>
            <translation>不是已完成查询的进度记录；请换一个文件名，或先删除该文件</translation>
        </message>
        <message>
            <source>is in use by another run</source>
            <translation>正被另一次查询使用</translation>
        </message>
        <message>
            <source>holds a run that did not finish; continue it with %1, or remove the file to start again</source>
            <translation>记录着一次未完成的查询；用 %1 继续查询，或删除该文件后重新开始</translation>
        </message>
        <message>
            <source>'%1' is not a whole number from %2 to %3</source>
            <translation>“%1”不是 %2 到 %3 之间的整数</translation>
        </message>
        <message>
            <source>reading domains from standard input, one a line; end with Ctrl-D</source>
            <translation>从标准输入读取域名，每行一个；以 Ctrl-D 结束</translation>
        </message>
        <message>
            <source>standard input</source>
            <translation>标准输入</translation>
        </message>
        <message>
            <source>%1/%2 done, %3 answers, %4 no answer, %5/s, %6 left</source>
            <translation>已完成%1/%2，得到结果%3个，未得到结果%4个，每秒%5个，剩余%6</translation>
        </message>
        <message>
            <source>Looks up the ICP filing of each domain in FILEs (standard input when none or "-")
and prints each result line in finishing order.</source>
            <translation>查询 FILE 中每个域名的 ICP 备案号（没有 FILE 或 FILE 为“-”时读标准输入），
按查完的先后输出每行结果。</translation>
        </message>
        <message>
            <source>Run N lookups at once (default 1).</source>
            <translation>同时进行 N 个查询（默认 1）。</translation>
        </message>
        <message>
            <source>Least time between two request starts (default 0).</source>
            <translation>两次请求开始之间的最短间隔（默认 0）。</translation>
        </message>
        <message>
            <source>Ask a line without an answer up to N more times (default 0).</source>
            <translation>未得到结果的行最多再查询 N 次（默认 0）。</translation>
        </message>
        <message>
            <source>Wait before the first retry (default %1).</source>
            <translation>第一次重试前的等待（默认 %1）。</translation>
        </message>
        <message>
            <source>Find the service&apos;s pace by itself: when it refuses or throttles, pause and go on below the rate it allowed, never faster than --interval (the default).</source>
            <translation>自动调速：服务拒绝或限流时暂停，再以低于它允许的速度继续，不快于 --interval（默认）。</translation>
        </message>
        <message>
            <source>Keep to --interval alone, as fast as it lets.</source>
            <translation>不自动调速：只按 --interval，在它允许的范围内尽快查询。</translation>
        </message>
        <message>
            <source>Tidy the list first: trim, drop schemes, paths, ports and repeats.</source>
            <translation>先整理域名列表：去掉空白、协议、路径、端口和重复行。</translation>
        </message>
        <message>
            <source>Write the results to FILE instead, as .csv, .txt, .jsonl (JSON Lines) or .xlsx (Excel); &quot;-&quot;: standard output, with --format.</source>
            <translation>把结果写入 FILE（.csv、.txt、.jsonl 即 JSON Lines 或 .xlsx 即 Excel），不输出结果行；"-" 为标准输出，需同时给出 --format。</translation>
        </message>
        <message>
            <source>Write the domains without an answer to FILE, one per line.</source>
            <translation>把未得到结果的域名写入 FILE，每行一个。</translation>
        </message>
        <message>
            <source>Keep the run's journal in FILE, to resume it later; an existing FILE must hold a finished run.</source>
            <translation>把查询进度记录在 FILE 中，以便以后继续；已有的 FILE 必须是已完成查询的进度记录。</translation>
        </message>
        <message>
            <source>Continue the run journaled in FILE, asking only lines without an answer.</source>
            <translation>继续 FILE 中记录的查询，只查询未得到结果的行。</translation>
        </message>
        <message>
            <source>Show progress on standard error even when it is not a terminal.</source>
            <translation>即使标准错误不是终端也显示进度。</translation>
        </message>
        <message>
            <source>Show no progress and no summary.</source>
            <translation>不显示进度和总结。</translation>
        </message>
        <message>
            <source>Show the options and exit statuses and exit.</source>
            <translation>显示选项和退出状态后退出。</translation>
        </message>
        <message>
            <source>Show the version and exit.</source>
            <translation>显示版本后退出。</translation>
        </message>
        <message>
            <source>Files of domains, one per line.</source>
            <translation>域名文件，每行一个域名。</translation>
        </message>
        <message>
            <source>usage</source>
            <translation>用法</translation>
        </message>
        <message>
            <source>%1 (see --help)</source>
            <translation>%1（见 --help）</translation>
        </message>
        <message>
            <source>
Exit status:
  0    every line got an answer (filed or not filed)
  1    some lines got no answer
  2    nothing was asked or written: a usage or input error, or no
       lookup could be started
  3    the output, the missed list or the journal could not be written
  4    no line got an answer: the service could not be reached or
       refused every request; or the run gave up (--give-up)
  5    the changes of --changes are not known: the history could not
       be read or written
  130  interrupted by SIGINT or SIGTERM; what was done is written
See domvela-cli(1).
</source>
            <translation>
退出状态：
  0    每行都得到了结果（已备案或未备案）
  1    有些行未得到结果
  2    没有查询也没有写入：用法或输入有误，或无法开始查询
  3    无法写入结果文件、未得到结果的域名列表或进度记录
  4    没有一行得到结果：无法连接查询服务，或服务拒绝了所有请求；或查询因无应答而停止（--give-up）
  5    无法读取或写入查询历史：--changes 的变化不可知
  130  被 SIGINT 或 SIGTERM 中断；已完成的部分已写入
见 domvela-cli(1)。
</translation>
        </message>
        <message>
            <source>takes its list and journal from the file; no FILE, --tidy, --main-domain or --journal with it</source>
            <translation>从该文件取得域名列表和进度记录；不能同时给出 FILE、--tidy、--main-domain 或 --journal</translation>
        </message>
        <message>
            <source>no journal to resume</source>
            <translation>没有可以继续的进度记录</translation>
        </message>
        <message>
            <source>'%1' is not a number of seconds from 0 to %2</source>
            <translation>“%1”不是 0 到 %2 之间的秒数</translation>
        </message>
        <message>
            <source>the name must end in .csv, .txt, .jsonl or .xlsx, or --format must say the format</source>
            <translation>文件名必须以 .csv、.txt、.jsonl 或 .xlsx 结尾，或用 --format 指定格式</translation>
        </message>
        <message>
            <source>at most %1 lookups can run at once here</source>
            <translation>这里最多只能同时进行 %1 个查询</translation>
        </message>
        <message>
            <source>journal</source>
            <translation>进度记录</translation>
        </message>
        <message>
            <source>input</source>
            <translation>输入</translation>
        </message>
        <message>
            <source>cannot replace it: %1; only writing it in place could work, which may leave it half-written: write it elsewhere</source>
            <translation>无法替换：%1；只能直接改写该文件，而那样可能只写了一半：请写到其他位置</translation>
        </message>
        <message>
            <source>cannot write it: %1</source>
            <translation>无法写入：%1</translation>
        </message>
        <message>
            <source>lines %1, answered %2, without an answer %3, not asked %4</source>
            <translation>共%1行，得到结果%2行，未得到结果%3行，未查询%4行</translation>
        </message>
        <message>
            <source>; the service could not be reached or refused every request</source>
            <translation>；无法连接查询服务，或服务拒绝了所有请求</translation>
        </message>
        <message>
            <source>With --auto-pace, stop the run when the service has answered nothing but refusals for MINUTES minutes (a decimal number, 0 to %1; 0: never; default %2); the lines left stay not asked, for --resume.</source>
            <translation>自动调速时，服务在 MINUTES 分钟内只有拒绝、没有应答就停止查询（可带小数，0 到 %1；0：不停止；默认 %2）；余下的行保持未查询，可用 --resume 继续。</translation>
        </message>
        <message>
            <source>'%1' is not a number of minutes from 0 to %2</source>
            <translation>“%1”不是 0 到 %2 之间的分钟数</translation>
        </message>
        <message>
            <source>the service answered nothing for %1 minutes; the run gave up</source>
            <translation>服务%1分钟无应答，已停止查询</translation>
        </message>
        <message>
            <source>; to ask the lines left: %1</source>
            <translation>；继续查询余下的行：%1</translation>
        </message>
        <message>
            <source>; %1 lines were not asked (--journal FILE keeps a run to resume)</source>
            <translation>；%1行未查询（用 --journal FILE 记录进度才能继续）</translation>
        </message>
        <message>
            <source>interrupted; to ask the lines left: %1</source>
            <translation>已中断；继续查询余下的行：%1</translation>
        </message>
        <message>
            <source>stopped; to ask the lines left: %1</source>
            <translation>已停止；继续查询余下的行：%1</translation>
        </message>
        <message>
            <source>standard output</source>
            <translation>标准输出</translation>
        </message>
        <message>
            <source>the history could not be read or written, so the changes are not known</source>
            <translation>无法读取或写入查询历史，变化不可知</translation>
        </message>
        <message>
            <source>interrupted; %1 lines were not asked (--journal FILE keeps a run to resume)</source>
            <translation>已中断；%1行未查询（用 --journal FILE 记录进度才能继续）</translation>
        </message>
        <message>
            <source>signals</source>
            <translation>信号</translation>
        </message>
        <message>
            <source>lookups</source>
            <translation>查询</translation>
        </message>
        <message>
            <source>cannot start a thread: %1</source>
            <translation>无法创建线程：%1</translation>
        </message>
        <message>
            <source>only %1 lookups can run at once here: %2</source>
            <translation>这里只能同时进行 %1 个查询：%2</translation>
        </message>
        <message>
            <source>Write the lines whose answer changed since the history&apos;s last answer to FILE (&quot;-&quot;: standard output), one per line: domain, change, old and new filing, tab-separated.</source>
            <translation>把答案与历史记录中上次答案不同的行写入 FILE（&quot;-&quot; 为标准输出），每行一个：域名、变化、原备案号和新备案号，以制表符分隔。</translation>
        </message>
        <message>
            <source>Keep the answers in the history FILE and compare with it (default %1), or on a PostgreSQL server: postgresql://USER@HOST:PORT/DBNAME, the password from ~/.pgpass (PGPASSFILE) or PGPASSWORD.</source>
            <translation>把答案记入历史记录 FILE 并与之比较（默认 %1），或记入 PostgreSQL 服务器：postgresql://USER@HOST:PORT/DBNAME，密码取自 ~/.pgpass（PGPASSFILE）或 PGPASSWORD。</translation>
        </message>
        <message>
            <source>Neither read nor keep the history of answers.</source>
            <translation>不读取也不记录查询历史。</translation>
        </message>
        <message>
            <source>Answer a line from the history without asking when its answer is younger than DAYS days (0 to 365, default 0: ask every line).</source>
            <translation>答案不到 DAYS 天的行直接沿用历史记录中的结果，不再查询（0 到 365，默认 0：每行都查询）。</translation>
        </message>
        <message>
            <source>Drop the answers the history last found more than DAYS days ago (0 to 3650, default 0: keep every answer).</source>
            <translation>删除历史记录中最后一次查到已超过 DAYS 天的答案（0 到 3650，默认 0：全部保留）。</translation>
        </message>
        <message>
            <source>--%1 needs the history</source>
            <translation>--%1 需要查询历史</translation>
        </message>
        <message>
            <source>standard output takes one of --changes - and -o -</source>
            <translation>标准输出只能用于 --changes - 和 -o - 之一</translation>
        </message>
        <message>
            <source>standard output</source>
            <translation>标准输出</translation>
        </message>
        <message>
            <source>history</source>
            <translation>查询历史</translation>
        </message>
        <message>
            <source>%1; the run goes on without it</source>
            <translation>%1；查询继续进行，不记录历史</translation>
        </message>
        <message>
            <source>Write the results as FORMAT (csv, txt, jsonl or xlsx) whatever the name of -o; without -o, on standard output instead of the result lines.</source>
            <translation>以 FORMAT 格式（csv、txt、jsonl 或 xlsx）写出结果，不论 -o 的文件名；没有 -o 时写到标准输出，代替结果行。</translation>
        </message>
        <message>
            <source>&apos;%1&apos; is not one of csv, txt, jsonl and xlsx</source>
            <translation>“%1”不是 csv、txt、jsonl 或 xlsx</translation>
        </message>
        <message>
            <source>standard output needs --format csv, txt or jsonl</source>
            <translation>写到标准输出时需要 --format csv、txt 或 jsonl</translation>
        </message>
        <message>
            <source>Tidy the list, then reduce each host to its main domain (the registrable domain a filing is made for) and drop repeats.</source>
            <translation>整理列表，再把每个主机名缩减为其主域名（备案所针对的可注册域名），并删除重复行。</translation>
        </message>
    </context>
</TS>
