#!/usr/bin/env python3
"""Writes a search page of about 22 KB in GBK, shaped like the lookup service's
answer for a filed domain: site chrome, a search form, the filing table whose
details row links the filing text, and a long tail of recent queries."""
import sys

FILING = "京ICP备12345678号-1"


def page() -> str:
    head = """<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=gbk" />
<title>网站备案查询 - ICP备案查询 - 域名备案信息查询</title>
<meta name="keywords" content="备案查询,ICP备案查询,网站备案查询,域名备案查询" />
<meta name="description" content="提供网站ICP备案信息查询服务，输入域名即可查询该网站的备案号、主办单位、审核时间等信息。" />
<style type="text/css">
body{margin:0;padding:0;font:12px/1.6 "宋体",Arial;color:#333;background:#fff}
a{color:#03c;text-decoration:none}a:hover{color:#c00;text-decoration:underline}
#top{height:30px;background:#f5f5f5;border-bottom:1px solid #ddd}
#nav{width:960px;margin:0 auto;height:36px;background:#1e5fa8}
#nav li{float:left;list-style:none;padding:0 14px;line-height:36px}
#nav li a{color:#fff;font-size:14px}
.box{width:960px;margin:10px auto;border:1px solid #c8d8ec}
.box h2{margin:0;height:28px;line-height:28px;padding-left:10px;background:#eaf1fb;font-size:14px}
.tb{width:100%;border-collapse:collapse}
.tb td{border:1px solid #dde6f2;padding:4px 6px}
.foot{width:960px;margin:20px auto;text-align:center;color:#999}
</style>
<script type="text/javascript">
function chk(f){if(f.q.value==""){alert("请输入要查询的域名");return false;}return true;}
</script>
</head>
<body>
<div id="top"><div style="width:960px;margin:0 auto">欢迎使用站长工具 | <a href="/login/">登录</a> | <a href="/reg/">注册</a></div></div>
<ul id="nav">
"""
    nav = "".join(f'<li><a href="/tool/{i}/">{name}</a></li>\n' for i, name in enumerate(
        ["首页", "备案查询", "域名查询", "WHOIS查询", "PR查询", "收录查询", "反链查询",
         "关键词排名", "网站测速", "IP查询", "友情链接", "站长论坛"]))
    form = """</ul>
<div class="box"><h2>网站备案查询</h2>
<form action="/search/" method="get" onsubmit="return chk(this)">
<p style="padding:10px">请输入域名：<input type="text" name="q" size="40" value="" />
<input type="submit" value="查 询" /> 例如：example.com.cn</p></form></div>
<div class="box"><h2>备案信息</h2>
<table class="tb" cellspacing="0" cellpadding="0">
"""
    rows = [("主办单位名称", "北京某某网络科技有限公司"), ("主办单位性质", "企业"),
            ("网站名称", "某某网"), ("网站首页网址", "www.example.com.cn"),
            ("网站负责人", "张三"), ("审核时间", "2012-08-16")]
    table = "".join(f'<tr><td width="20%" align="right">{k}：</td><td>{v}</td></tr>\n' for k, v in rows)
    details = ('<tr><td width="7%"><b>详细信息</b></td>\n'
               '<td><span class="ba">网站备案/许可证号：</span>'
               f'<a href="http://www.miibeian.gov.cn/" target="_blank">{FILING}</a></td></tr>\n'
               '</table></div>\n')
    tail = ['<div class="box"><h2>最近查询</h2>\n<table class="tb" cellspacing="0">\n']
    i = 0
    body = head + nav + form + table + details
    while len("".join(tail).encode("gbk")) + len(body.encode("gbk")) < 21_700:
        tail.append(f'<tr><td><a href="/search/site{i:05d}.example.cn">site{i:05d}.example.cn</a></td>'
                    f'<td>粤ICP备{10_000_000 + i * 37}号</td><td>2013-03-{1 + i % 28:02d}</td></tr>\n')
        i += 1
    tail.append('</table></div>\n<div class="foot">Copyright &copy; 2013 站长工具 版权所有 '
                '| 联系我们 | 广告服务</div>\n</body>\n</html>\n')
    return body + "".join(tail)


def main() -> None:
    data = page().encode("gbk")
    with open(sys.argv[1], "wb") as f:
        f.write(data)
    print(f"page: {len(data)} bytes, GBK")


if __name__ == "__main__":
    main()
