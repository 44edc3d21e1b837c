<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>CacheSavings</name>
    <message>
        <source>キャッシュ命中率 %1</source>
        <translation>Cache hit ratio %1</translation>
    </message>
    <message>
        <source>キャッシュから 今日 %1、起動後 %2</source>
        <translation>From the cache: %1 today, %2 since start</translation>
    </message>
</context>
<context>
    <name>korvane::AddressWindow</name>
    <message>
        <source>Korvane 状況ページ</source>
        <translation>Korvane status page</translation>
    </message>
    <message>
        <source>ブラウザを起動できませんでした。次のアドレスをブラウザで開いてください。</source>
        <translation>No browser could be started. Open this address in a browser:</translation>
    </message>
    <message>
        <source>コピー(&amp;C)</source>
        <translation>&amp;Copy</translation>
    </message>
</context>
<context>
    <name>korvane::CAboutDlg</name>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報(Korvane)</source>
        <translation>About Korvane</translation>
    </message>
</context>
<context>
    <name>korvane::CAddrSettingPage</name>
    <message>
        <source>受信禁止URL</source>
        <translation>Refused URLs</translation>
    </message>
    <message>
        <source>新規(&amp;N)</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>変更(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>削除(&amp;D)</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>指定した拡張子以外のデータを通す(&amp;S)</source>
        <translation>Pa&amp;ss all but these extensions</translation>
    </message>
    <message>
        <source>指定した拡張子のデータを通す(&amp;C)</source>
        <translation>A&amp;ccept only these extensions</translation>
    </message>
    <message>
        <source>受信禁止URL(&amp;U)</source>
        <translation>Refused &amp;URLs</translation>
    </message>
    <message>
        <source>拡張子による区別</source>
        <translation>By extension</translation>
    </message>
    <message>
        <source>拡張子(&amp;X)</source>
        <translation>E&amp;xtensions</translation>
    </message>
    <message>
        <source>アドレスの設定</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>追加する受信禁止URL</source>
        <translation>Refused URL to add</translation>
    </message>
    <message>
        <source>メモリが不足しています</source>
        <translation>Not enough memory</translation>
    </message>
    <message>
        <source>アドレスの変更</source>
        <translation>Change address</translation>
    </message>
    <message>
        <source>受信禁止URL(%1)の変更</source>
        <translation>Change the refused URL (%1)</translation>
    </message>
    <message>
        <source>受信を禁止するURLの先頭部分を指定します。これらのURLと先頭が一致するURLへの要求は破棄されます。<byte value="xd"/>
【例】「http://ad.example.com/」と指定した場合は、<byte value="xd"/>
「http://ad.example.com/banner.gif」<byte value="xd"/>
「http://ad.example.com/images/top.jpg」<byte value="xd"/>
「http://ad.example.com/cgi-bin/count.cgi」<byte value="xd"/>
などへの要求が破棄されます。</source>
        <translation>Sets the beginnings of URLs to refuse. Requests for URLs that begin with one of them are dropped.<byte value="xd"/>
[Example] With &quot;http://ad.example.com/&quot;, requests for<byte value="xd"/>
&quot;http://ad.example.com/banner.gif&quot;<byte value="xd"/>
&quot;http://ad.example.com/images/top.jpg&quot;<byte value="xd"/>
&quot;http://ad.example.com/cgi-bin/count.cgi&quot;<byte value="xd"/>
and the like are dropped.</translation>
    </message>
    <message>
        <source>左のリストボックスで選択したアドレスについて、受信するデータと受信しないデータを拡張子によって区別したい場合に指定します。<byte value="xd"/>
複数の拡張子を指定する場合はセミコロン(；)で区切ります。</source>
        <translation>Set this to tell, by extension, which data of the address selected in the list on the left is received and which is not.<byte value="xd"/>
Separate several extensions with semicolons (;).</translation>
    </message>
    <message>
        <source>指定した拡張子を持つデータは受信せず、それ以外のデータを通します。<byte value="xd"/>
【例】「gif」と指定した場合は、特定のURL以下のGIFファイルだけが受信できなくなります。</source>
        <translation>Data with one of these extensions is not received; all other data passes.<byte value="xd"/>
[Example] With &quot;gif&quot;, only the GIF files below the URL cannot be received.</translation>
    </message>
    <message>
        <source>指定した拡張子を持つデータを通し、それ以外のデータは受信しません<byte value="xd"/>
【例】「html;htm」と指定した場合は、特定のURL以下のHTMLファイルだけを受信します。</source>
        <translation>Data with one of these extensions passes; all other data is not received.<byte value="xd"/>
[Example] With &quot;html;htm&quot;, only the HTML files below the URL are received.</translation>
    </message>
</context>
<context>
    <name>korvane::CAddressDialog</name>
    <message>
        <source>アドレスの設定</source>
        <translation>Address</translation>
    </message>
</context>
<context>
    <name>korvane::CCacheSettingPage</name>
    <message>
        <source>キャッシュ</source>
        <translation>Cache</translation>
    </message>
    <message>
        <source>キャッシュからデータを読込む(&amp;C)</source>
        <translation>Read data from the &amp;cache</translation>
    </message>
    <message>
        <source>オフラインモード(&amp;O)</source>
        <translation>&amp;Offline mode</translation>
    </message>
    <message>
        <source>参照</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>新規(&amp;N)</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>変更(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>削除(&amp;D)</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>キャッシュ有効期限を判定する(&amp;S)</source>
        <translation>Re&amp;spect expiry dates</translation>
    </message>
    <message>
        <source>経過時間に対し有効とみなす割合</source>
        <translation>Share of the age counted as fresh</translation>
    </message>
    <message>
        <source>メインキャッシュディレクトリ(&amp;M)</source>
        <translation>&amp;Main cache directory</translation>
    </message>
    <message>
        <source>読込み専用キャッシュディレクトリ(&amp;R)</source>
        <translation>&amp;Read-only cache directories</translation>
    </message>
    <message>
        <source>強制的にキャッシュを読む拡張子(&amp;F)</source>
        <translation>&amp;Forced cache extensions</translation>
    </message>
    <message>
        <source>キャッシュから読込まない拡張子(&amp;X)</source>
        <translation>E&amp;xtensions never read from the cache</translation>
    </message>
    <message>
        <source>キャッシュの判定</source>
        <translation>Cache decision</translation>
    </message>
    <message>
        <source>ディレクトリの設定</source>
        <translation>Directory</translation>
    </message>
    <message>
        <source>追加する読込みキャッシュディレクトリ</source>
        <translation>Read-only cache directory to add</translation>
    </message>
    <message>
        <source>既に同名のディレクトリが登録されています</source>
        <translation>A directory of the same name is already in the list</translation>
    </message>
    <message>
        <source>ディレクトリの変更</source>
        <translation>Change directory</translation>
    </message>
    <message>
        <source>読込みキャッシュディレクトリ(%1)の変更</source>
        <translation>Change the read-only cache directory (%1)</translation>
    </message>
    <message>
        <source>キャッシュディレクトリの指定</source>
        <translation>Choose the cache directory</translation>
    </message>
    <message>
        <source>指定されたディレクトリ(%1)は存在しないか、ルートディレクトリです。

キャッシュディレクトリには多数のサブディレクトリが生成されるため、ルートディレクトリは指定しないでください。
（ルートディレクトリには、少数のファイルやディレクトリしか作成できないためです。）</source>
        <translation>The directory (%1) does not exist or is a root directory.

Many subdirectories are created in the cache directory, so do not choose a root directory.
(Only a few files and directories can be created in a root directory.)</translation>
    </message>
    <message>
        <source>チェックされている場合、キャッシュしたデータが存在すればキャッシュをブラウザに送ります。</source>
        <translation>When checked, stored data is sent to the browser from the cache whenever it exists.</translation>
    </message>
    <message>
        <source>チェックされている場合、ネットワーク上のホストへ接続しないモードとなります。</source>
        <translation>When checked, no host on the network is connected to.</translation>
    </message>
    <message>
        <source>メインキャッシュのトップディレクトリを指定します。書きこみ/読込みが可能なディレクトリを指定してください。<byte value="xd"/>
【注意】指定したディレクトリが存在しない場合は、キャッシュが働きません。</source>
        <translation>Sets the top directory of the main cache. Choose a directory that can be written and read.<byte value="xd"/>
[Note] When the directory does not exist, the cache does not work.</translation>
    </message>
    <message>
        <source>ブラウザやサーバにより有効期限が指定されない場合に、キャッシュの有効期限を推測するパラメタを指定します。<byte value="xd"/>
データが作成されてからキャッシュに保存されるまでの経過時間に、この割合を掛けた時間だけ、保存したデータを有効とみなします。<byte value="xd"/>
【例】20%の場合、作成されてから10日後に保存したデータは、保存後さらに2日間有効とみなされます。<byte value="xd"/>
【参考】0%にすると推測を行いません。有効期限が指定されていないデータは、常にサーバからダウンロードします。</source>
        <translation>Sets how the expiry of cached data is guessed when neither the browser nor the server gives one.<byte value="xd"/>
Stored data counts as fresh for the time between its creation and its storing, multiplied by this share.<byte value="xd"/>
[Example] At 20%, data stored 10 days after it was created counts as fresh for 2 more days.<byte value="xd"/>
[Hint] At 0% nothing is guessed: data without an expiry is always downloaded from the server.</translation>
    </message>
    <message>
        <source>ダウンロードするデータが指定した拡張子をもつ場合、ブラウザによる再読込みの指示があっても無視して、常にキャッシュを送信します。<byte value="xd"/>
【注意】このオプションを使用すると、最新のデータが見られなくなる場合があります。このオプションの使用によって生じた問題について、作者は一切の責任を負いません。<byte value="xd"/>
【参考】「キャッシュからデータを読込む」をOFFにするか、拡張子を何も指定しなければ、強制的なキャッシュの読込みは行いません。複数の拡張子を指定する場合はセミコロン(；)で区切ります。<byte value="xd"/>
【例】「jpg;gif;jpeg」</source>
        <translation>Data with one of these extensions is always sent from the cache, even when the browser asks to reload it.<byte value="xd"/>
[Note] With this option the newest data may not be seen. The author takes no responsibility for problems caused by using it.<byte value="xd"/>
[Hint] With &quot;Read data from the cache&quot; off, or no extension given, the cache is never forced. Separate several extensions with semicolons (;).<byte value="xd"/>
[Example] &quot;jpg;gif;jpeg&quot;</translation>
    </message>
    <message>
        <source>ここで指定した拡張子を持つデータは、必ずサーバからダウンロードします。「cgi」などを指定することでリロードの手間を省けます。<byte value="xd"/>
【注意】強制キャッシュ拡張子とキャッシュ読込み禁止拡張子に同じ拡張子を指定した場合、キャッシュ読込み禁止の指定が優先されます。複数の拡張子を指定する場合はセミコロン(；)で区切ります。<byte value="xd"/>
【例】「html;htm;cgi」とした場合、ほとんどのHTMLデータはキャッシュから読み込まれません。</source>
        <translation>Data with one of these extensions is always downloaded from the server. Giving &quot;cgi&quot; and the like saves reloading by hand.<byte value="xd"/>
[Note] An extension in both this list and the forced cache extensions is never read from the cache. Separate several extensions with semicolons (;).<byte value="xd"/>
[Example] With &quot;html;htm;cgi&quot;, most HTML data is not read from the cache.</translation>
    </message>
    <message>
        <source>読込み専用キャッシュのトップディレクトリを指定します。<byte value="xd"/>
メインキャッシュにデータが無い場合に、リストの上から順に検索します。古いキャッシュほどリストの下に登録してください。<byte value="xd"/>
【注意】ネットワークドライブや低速なCD-ROMなど、アクセスの遅いメディアを登録すると、全ての転送が遅くなる場合があります。</source>
        <translation>Sets the top directories of read-only caches.<byte value="xd"/>
When the main cache has no data, they are searched from the top of the list down. Put older caches lower in the list.<byte value="xd"/>
[Note] Slow media such as network drives or slow CD-ROMs may slow down every transfer.</translation>
    </message>
    <message>
        <source>ブラウザやサーバが指定した有効期限を無視して、常にキャッシュデータを送信します。<byte value="xd"/>
【注意】このオプションを使用すると、最新のデータが見られなくなる場合があります。このオプションの使用によって生じた問題について、作者は一切の責任を負いません。</source>
        <translation>Always sends the cached data, ignoring the expiry given by the browser or the server.<byte value="xd"/>
[Note] With this option the newest data may not be seen. The author takes no responsibility for problems caused by using it.</translation>
    </message>
    <message>
        <source>ブラウザやサーバが設定した有効期限に従ってキャッシュの有効/無効を判定し、期限切れの場合はサーバからダウンロードします。</source>
        <translation>Judges cached data by the expiry the browser or the server gave, and downloads expired data from the server.</translation>
    </message>
    <message>
        <source>キャッシュの上限(&amp;L)</source>
        <translation>Cache &amp;limit</translation>
    </message>
    <message>
        <source>MB (0: 上限なし)</source>
        <translation>MB (0: no limit)</translation>
    </message>
    <message>
        <source>常にキャッシュから読み込む(&amp;W)</source>
        <translation>Al&amp;ways read from the cache</translation>
    </message>
    <message>
        <source>メインキャッシュディレクトリに保存するデータの合計サイズの上限をMB単位で指定します。上限を超えると、最近使われていないデータから順に、上限の9割になるまで削除します。<byte value="xd"/>
0 を指定すると上限なしになります。読込み専用キャッシュディレクトリのデータは削除しません。</source>
        <translation>Sets the upper limit, in MB, of the total size of the data kept in the main cache directory. Above it, the least recently used data is removed until 90% of the limit is reached.<byte value="xd"/>
0 means no limit. Data in the read-only cache directories is never removed.</translation>
    </message>
    <message>
        <source>期限切れのキャッシュをサーバに確認する(&amp;V)</source>
        <translation>Ask the ser&amp;ver about expired copies</translation>
    </message>
    <message>
        <source>チェックされている場合、期限切れのキャッシュを送る前に、データが更新されていないかをサーバに問い合わせます。更新されていなければ、データを再びダウンロードせずにキャッシュを送ります。<byte value="xd"/>
また、ブラウザからの更新確認や部分的な読込み(レジューム)の要求に、キャッシュから答えます。</source>
        <translation>When checked, the server is asked whether expired cached data has changed before it is sent. If it has not, the cache is sent without downloading the data again.<byte value="xd"/>
Requests of the browser that check for changes or read part of the data (resume) are also answered from the cache.</translation>
    </message>
    <message>
        <source>チェックされている場合、Webサーバ(または上位プロキシ)に接続できない、応答がない、エラー(5xx)を返したときに、エラーページの代わりにキャッシュを送ります。<byte value="xd"/>
【注意】期限切れのデータが表示される場合があります。</source>
        <translation>When checked, a stored copy is sent instead of the error page when the web server (or the upstream proxy) cannot be reached, does not answer or answers with an error (5xx).<byte value="xd"/>
[Note] The page shown may be out of date.</translation>
    </message>
    <message>
        <source>チェックされている場合、「?」以降の問い合わせを含むURLの応答も、有効期限や更新確認の情報があればキャッシュに保存します。問い合わせごとに別のデータとして保存します。</source>
        <translation>When checked, answers to URLs with a query (the part after &quot;?&quot;) are stored too when they carry an expiry or what is needed to check them with the server. Each query is stored as data of its own.</translation>
    </message>
    <message>
        <source>チェックされている場合、オフラインモードでキャッシュにないページを開くと、そのページを記録しておき、オンラインに戻ったときに画像やスタイルシートなどと一緒に取得します。<byte value="xd"/>
【参考】記録したページは状況ページで確認できます。</source>
        <translation>When checked, a page not in the cache that is opened in offline mode is noted, and fetched with its images, style sheets and scripts when the proxy is back online.<byte value="xd"/>
[Hint] The noted pages are listed on the status page.</translation>
    </message>
    <message>
        <source>チェックされている場合、キャッシュに保存したHTMLとテキストのページを索引に登録し、状況ページから全文検索できるようにします。<byte value="xd"/>
【参考】索引はキャッシュディレクトリに作られ、いつでもキャッシュから作り直せます。</source>
        <translation>When checked, the HTML and text pages stored in the cache are indexed, so that the status page can search their full text.<byte value="xd"/>
[Hint] The index is kept in the cache directory and can always be rebuilt from the cache.</translation>
    </message>
    <message>
        <source>サーバのエラー時にキャッシュを送る(&amp;G)</source>
        <translation>Serve the cac&amp;hed copy when the server fails</translation>
    </message>
    <message>
        <source>問い合わせ付きのURLも保存する(&amp;Q)</source>
        <translation>Store pages with a &amp;query in the URL</translation>
    </message>
    <message>
        <source>オフラインで開いたページを後で取得する(&amp;T)</source>
        <translation>Fetch pages opened offline la&amp;ter</translation>
    </message>
    <message>
        <source>保存したページを検索できるようにする(&amp;I)</source>
        <translation>&amp;Index stored pages for searching</translation>
    </message>
    <message>
        <source>保存と検索</source>
        <translation>Storing and searching</translation>
    </message>
</context>
<context>
    <name>korvane::CFieldDialog</name>
    <message>
        <source>レスポンスヘッダオプション設定</source>
        <translation>Response header field</translation>
    </message>
</context>
<context>
    <name>korvane::CLogSettingPage</name>
    <message>
        <source>サーバ設定２</source>
        <translation>Server 2</translation>
    </message>
    <message>
        <source>ログファイルに記録する(&amp;L)</source>
        <translation>Write a &amp;log file</translation>
    </message>
    <message>
        <source>参照</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>新規(&amp;N)</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>変更(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>削除(&amp;D)</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>タスクトレイから外す</source>
        <translation>Restore from tray</translation>
    </message>
    <message>
        <source>オフラインモードON/OFF</source>
        <translation>Offline mode on/off</translation>
    </message>
    <message>
        <source>キャッシュON/OFF</source>
        <translation>Cache on/off</translation>
    </message>
    <message>
        <source>何もしない</source>
        <translation>Nothing</translation>
    </message>
    <message>
        <source>ログファイル</source>
        <translation>Log file</translation>
    </message>
    <message>
        <source>タスクトレイ</source>
        <translation>System tray</translation>
    </message>
    <message>
        <source>アイコンを左クリックした時の動作(&amp;K)</source>
        <translation>Left clic&amp;k on the icon</translation>
    </message>
    <message>
        <source>接続を許可するクライアント(&amp;C)</source>
        <translation>Allowed &amp;clients</translation>
    </message>
    <message>
        <source>既に同じアドレスが登録されています</source>
        <translation>The same address is already in the list</translation>
    </message>
    <message>
        <source>アドレスの設定</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>アドレスの変更</source>
        <translation>Change address</translation>
    </message>
    <message>
        <source>クライアントアドレス(%1)の変更</source>
        <translation>Change the client address (%1)</translation>
    </message>
    <message>
        <source>ログファイルの指定</source>
        <translation>Choose the log file</translation>
    </message>
    <message>
        <source>ログファイルのパスを設定します。</source>
        <translation>Sets the path of the log file.</translation>
    </message>
    <message>
        <source>チェックすると、このプロキシの動作記録がログファイルに出力されます。</source>
        <translation>When checked, the proxy records its activity in the log file.</translation>
    </message>
    <message>
        <source>このプロキシを使用できるコンピュータのTCP/IPアドレスを設定します。<byte value="xd"/>
何も設定しない場合は、プロキシが動作しているコンピュータ上からの接続のみを許可します。<byte value="xd"/>
【注意】１つでもアドレスを設定したならば、登録されているアドレスからの接続のみ許可します。<byte value="xd"/>
この場合は、プロキシが動作しているコンピュータ自身でも、登録されていなければ接続が拒否されます。<byte value="xd"/>
【参考】プロキシが動作しているコンピュータは、ローカルエコーアドレス( 127.0.0.1)で指定できます。</source>
        <translation>Sets the TCP/IP addresses of the computers that may use this proxy.<byte value="xd"/>
With none set, only connections from the computer the proxy runs on are allowed.<byte value="xd"/>
[Note] Once any address is set, only connections from listed addresses are allowed.<byte value="xd"/>
Then even the computer the proxy runs on is refused unless it is listed.<byte value="xd"/>
[Hint] The computer the proxy runs on is the loopback address (127.0.0.1).</translation>
    </message>
    <message>
        <source>タスクトレイに格納した状態で、アイコンを左クリックした場合の動作を設定します。<byte value="xd"/>
【参考】<byte value="xd"/>
タスクトレイから外す  ：タスクトレイから通常のウィンドウ表示に復帰します。<byte value="xd"/>
オフラインモードON/OFF：オフラインモードON/OFFを切替えます。キャッシュが無効の場合はオフラインモードONにできないため、クリックしても何も起こりません。<byte value="xd"/>
キャッシュON/OFF      ：キャッシュON/OFFを切替えます。オフラインモード有効の場合はキャッシュOFFにできません。<byte value="xd"/>
何もしない            ：何もしません。<byte value="xd"/>
</source>
        <translation>Sets what a left click on the icon does while the program is in the system tray.<byte value="xd"/>
[Hint]<byte value="xd"/>
Restore from tray   : shows the normal window again.<byte value="xd"/>
Offline mode on/off : switches offline mode. While the cache is disabled, offline mode cannot be switched on, so the click does nothing.<byte value="xd"/>
Cache on/off        : switches the cache. While offline mode is on, the cache cannot be switched off.<byte value="xd"/>
Nothing             : does nothing.<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>全てのファイル</source>
        <translation>All files</translation>
    </message>
    <message>
        <source>ログファイル</source>
        <comment>file chooser filter</comment>
        <translation>Log files</translation>
    </message>
    <message>
        <source>IPアドレス(例: 192.168.1.10、fd00::1)またはアドレス範囲(例: 192.168.1.0/24、fd00::/8)で指定してください</source>
        <translation>Enter an IP address (e.g. 192.168.1.10, fd00::1) or an address range (e.g. 192.168.1.0/24, fd00::/8)</translation>
    </message>
    <message>
        <source>追加するクライアント(IPアドレスまたはアドレス範囲)</source>
        <translation>Client to add (IP address or address range)</translation>
    </message>
    <message>
        <source>アクセスログ(&amp;G)</source>
        <translation>Access lo&amp;g</translation>
    </message>
    <message>
        <source>リクエストごとに1行を記録するアクセスログのファイル名を設定します。ログ解析ツールで読める形式で、拒否したリクエストやエラーも記録します。<byte value="xd"/>
空欄にすると記録しません。相対パスは設定ファイルのあるディレクトリからのパスになります。<byte value="xd"/>
【注意】変更は次回の起動から有効になります。</source>
        <translation>Sets the file name of the access log, which records one line per request in a format log analysers read, refused requests and errors included.<byte value="xd"/>
Left empty, nothing is recorded. A relative path is taken from the directory of the settings file.<byte value="xd"/>
[Note] A change takes effect at the next start.</translation>
    </message>
    <message>
        <source>アクセスログの指定</source>
        <translation>Choose the access log</translation>
    </message>
    <message>
        <source>チェックすると、アクセスログにURLの「?」以降の問い合わせ部分も記録します。<byte value="xd"/>
【注意】問い合わせには検索語やIDなどが含まれることがあります。チェックしない場合は記録しません。</source>
        <translation>When checked, the access log also records the query part of each URL (after &quot;?&quot;).<byte value="xd"/>
[Note] Queries may hold search words or IDs. Left unchecked, they are not recorded.</translation>
    </message>
    <message>
        <source>URLの問い合わせ部分も記録する(&amp;Q)</source>
        <translation>Log the &amp;query part of URLs</translation>
    </message>
</context>
<context>
    <name>korvane::CMainFrame</name>
    <message>
        <source>タスクトレイに格納できません</source>
        <translation>Cannot put the program into the system tray</translation>
    </message>
    <message>
        <source>キャッシュ機能の有効/無効</source>
        <translation>Enable or disable the cache</translation>
    </message>
    <message>
        <source>ｷｬｯｼｭ有効/無効</source>
        <translation>Cache on/off</translation>
    </message>
    <message>
        <source>オフラインモードのON/OFF</source>
        <translation>Switch offline mode on or off</translation>
    </message>
    <message>
        <source>ｵﾌﾗｲﾝﾓｰﾄﾞON/OFF</source>
        <translation>Offline mode on/off</translation>
    </message>
    <message>
        <source>上位のプロキシに接続する/しない</source>
        <translation>Connect to the upstream proxy or not</translation>
    </message>
    <message>
        <source>上位ﾌﾟﾛｷｼに接続</source>
        <translation>Use upstream proxy</translation>
    </message>
    <message>
        <source>プロキシ動作のON/OFF</source>
        <translation>Switch the proxy on or off</translation>
    </message>
    <message>
        <source>ﾌﾟﾛｷｼON/OFF</source>
        <translation>Proxy on/off</translation>
    </message>
    <message>
        <source>設定ダイアログを表示する</source>
        <translation>Show the settings dialog</translation>
    </message>
    <message>
        <source>ｵﾌﾟｼｮﾝ</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>タスクトレイのアイコンを最新の状態にする</source>
        <translation>Bring the tray icon up to date</translation>
    </message>
    <message>
        <source>ｱｲｺﾝ更新</source>
        <translation>Refresh icon</translation>
    </message>
    <message>
        <source>バージョン情報の表示</source>
        <translation>Show the version information</translation>
    </message>
    <message>
        <source>ヘルプ表示する</source>
        <translation>Show the help</translation>
    </message>
    <message>
        <source>ﾍﾙﾌﾟ</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>プロキシを終了する</source>
        <translation>End the proxy</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>ﾌﾟﾛｸﾞﾗﾑの情報、ﾊﾞｰｼﾞｮﾝおよび著作権を表示</source>
        <translation>Show the program information, version and copyright</translation>
    </message>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報</source>
        <translation>About Korvane</translation>
    </message>
    <message>
        <source>直前に行った動作を元に戻す</source>
        <translation>Undo the last action</translation>
    </message>
    <message>
        <source>元に戻す</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>選択範囲を切り取ってｸﾘｯﾌﾟﾎﾞｰﾄﾞに移動する</source>
        <translation>Cut the selection to the clipboard</translation>
    </message>
    <message>
        <source>切り取り</source>
        <translation>Cut</translation>
    </message>
    <message>
        <source>選択範囲をｺﾋﾟｰしてｸﾘｯﾌﾟﾎﾞｰﾄﾞに保存する</source>
        <translation>Copy the selection to the clipboard</translation>
    </message>
    <message>
        <source>ｺﾋﾟｰ</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>ｸﾘｯﾌﾟﾎﾞｰﾄﾞの内容を挿入する</source>
        <translation>Insert the clipboard contents</translation>
    </message>
    <message>
        <source>貼り付け</source>
        <translation>Paste</translation>
    </message>
    <message>
        <source>ﾂｰﾙ ﾊﾞｰの表示/非表示</source>
        <translation>Show or hide the toolbar</translation>
    </message>
    <message>
        <source>ｽﾃｰﾀｽ ﾊﾞｰの表示/非表示</source>
        <translation>Show or hide the status bar</translation>
    </message>
    <message>
        <source>ｷｬｯｼｭ</source>
        <translation>Cache</translation>
    </message>
    <message>
        <source>上位ﾌﾟﾛｷｼ</source>
        <translation>Upstream</translation>
    </message>
    <message>
        <source>テキスト ファイル (*.txt *.log);;すべてのファイル (*)</source>
        <translation>Text files (*.txt *.log);;All files (*)</translation>
    </message>
    <message>
        <source>名前を付けて保存</source>
        <translation>Save As</translation>
    </message>
    <message>
        <source>開く</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>ﾌﾟﾛｷｼ(&amp;P)</source>
        <translation>&amp;Proxy</translation>
    </message>
    <message>
        <source>ｷｬｯｼｭ(&amp;C)</source>
        <translation>&amp;Cache</translation>
    </message>
    <message>
        <source>ｵﾌﾗｲﾝﾓｰﾄﾞ(&amp;O)</source>
        <translation>&amp;Offline mode</translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>編集(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>元に戻す(&amp;U)	Ctrl+Z</source>
        <translation>&amp;Undo	Ctrl+Z</translation>
    </message>
    <message>
        <source>切り取り(&amp;T)	Ctrl+X</source>
        <translation>Cu&amp;t	Ctrl+X</translation>
    </message>
    <message>
        <source>ｺﾋﾟｰ(&amp;C)	Ctrl+C</source>
        <translation>&amp;Copy	Ctrl+C</translation>
    </message>
    <message>
        <source>貼り付け(&amp;P)	Ctrl+V</source>
        <translation>&amp;Paste	Ctrl+V</translation>
    </message>
    <message>
        <source>表示(&amp;V)</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>ﾂｰﾙ ﾊﾞｰ(&amp;T)</source>
        <translation>&amp;Toolbar</translation>
    </message>
    <message>
        <source>ｽﾃｰﾀｽ ﾊﾞｰ(&amp;S)</source>
        <translation>&amp;Status bar</translation>
    </message>
    <message>
        <source>設定(&amp;S)</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>ﾌﾟﾛｷｼ動作(&amp;P)</source>
        <translation>&amp;Proxy active</translation>
    </message>
    <message>
        <source>上位ﾌﾟﾛｷｼに接続(&amp;U)</source>
        <translation>Use &amp;upstream proxy</translation>
    </message>
    <message>
        <source>ｵﾌﾟｼｮﾝ(&amp;O)</source>
        <translation>&amp;Options…</translation>
    </message>
    <message>
        <source>ﾍﾙﾌﾟ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>目次(&amp;C)</source>
        <translation>&amp;Contents</translation>
    </message>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報(&amp;A)...</source>
        <translation>&amp;About Korvane...</translation>
    </message>
    <message>
        <source>ﾚﾃﾞｨ</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>タスクトレイから外す(&amp;T)</source>
        <translation>Restore from &amp;tray</translation>
    </message>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報(&amp;A)</source>
        <translation>&amp;About Korvane</translation>
    </message>
    <message>
        <source>ファイル(%1)に保存できませんでした。</source>
        <translation>The file (%1) could not be written.</translation>
    </message>
    <message>
        <source>ファイル(%1)を開けませんでした。</source>
        <translation>Could not open the file (%1).</translation>
    </message>
    <message>
        <source>ﾂｰﾙ ﾊﾞｰ</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <source>Korvane ﾍﾙﾌﾟ</source>
        <translation>Korvane Help</translation>
    </message>
    <message>
        <source>状況ページを開く(&amp;W)</source>
        <translation>Open the status page in the &amp;web browser</translation>
    </message>
    <message>
        <source>プロキシの状況ページをブラウザで開く</source>
        <translation>Open the proxy&apos;s status page in the browser</translation>
    </message>
    <message numerus="yes">
        <source>、トンネル %n 本</source>
        <translation>
            <numerusform>, %n tunnel</numerusform>
            <numerusform>, %n tunnels</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Max %n connections</source>
        <translation>
            <numerusform>Max %n connection</numerusform>
            <numerusform>Max %n connections</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n tunnels</source>
        <translation>
            <numerusform>, %n tunnel</numerusform>
            <numerusform>, %n tunnels</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>korvane::COptionsDialog</name>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>korvane::CPalisorCtrlSheet</name>
    <message>
        <source>Korvaneの設定</source>
        <translation>Korvane Settings</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>適用(&amp;A)</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>Korvaneプロキシサーバの設定を更新できませんでした</source>
        <translation>The Korvane proxy server settings could not be updated</translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Korvaneプロキシサーバの設定を変更できませんでした</source>
        <translation>The Korvane proxy server&apos;s settings could not be changed</translation>
    </message>
</context>
<context>
    <name>korvane::CPalisorPropertyPage</name>
    <message>
        <source>説明</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>%1 から %2 までの整数を入力してください。</source>
        <translation>Enter a whole number from %1 to %2.</translation>
    </message>
    <message>
        <source>整数を入力してください。</source>
        <translation>Enter a whole number.</translation>
    </message>
</context>
<context>
    <name>korvane::CPathDialog</name>
    <message>
        <source>パス設定</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>パスの設定</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>参照</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>ディレクトリの指定</source>
        <translation>Choose a directory</translation>
    </message>
</context>
<context>
    <name>korvane::CReqEasySettingPage</name>
    <message>
        <source>リクエストヘッダ</source>
        <translation>Request header</translation>
    </message>
    <message>
        <source>ホスト名をIPアドレスに変換する(&amp;H)</source>
        <translation>Replace the &amp;host name by its IP address</translation>
    </message>
    <message>
        <source>URLを16進表記(%xx)に変換する(&amp;U)</source>
        <translation>Escape the &amp;URL as hexadecimal (%xx)</translation>
    </message>
    <message>
        <source>Referer オプションを削除する(&amp;R)</source>
        <translation>&amp;Remove the Referer field</translation>
    </message>
    <message>
        <source>HTTPリクエストヘッダのフィルタリング</source>
        <translation>HTTP request header filtering</translation>
    </message>
    <message>
        <source>HTTPにおける制限により Referer はフィルタリングできません</source>
        <translation>HTTP does not allow Referer to be filtered</translation>
    </message>
    <message>
        <source>チェックすると、このプロキシを通過するHTTPリクエストの Referer ヘッダを削除します。<byte value="xd"/>
</source>
        <translation>When checked, the Referer field is removed from the HTTP requests passing through this proxy.<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>チェックすると、このプロキシを通過するHTTPリクエストのURLに含まれるDNSホスト名を、TCP/IPアドレスに変換します。<byte value="xd"/>
【例】「localhost」は「127.0.0.1」に変換されます。<byte value="xd"/>
【注意】このオプションをONにした場合、一部のWebサーバではアクセスが拒否されるようです。<byte value="xd"/>
【参考】HTTPヘッダのリクエスト行とHostヘッダを変換します。</source>
        <translation>When checked, the DNS host name in the URL of the HTTP requests passing through this proxy is replaced by its TCP/IP address.<byte value="xd"/>
[Example] &quot;localhost&quot; becomes &quot;127.0.0.1&quot;.<byte value="xd"/>
[Note] With this option on, some web servers seem to refuse access.<byte value="xd"/>
[Hint] The request line and the Host field of the HTTP header are converted.</translation>
    </message>
    <message>
        <source>チェックすると、このプロキシを通過するHTTPリクエストのURLを16進表記に変更します。<byte value="xd"/>
【注意】このオプションをONにした場合、多くのWebサーバでアクセスが拒否されるようです。<byte value="xd"/>
【参考】HTTPヘッダのリクエスト行のみを変換します。</source>
        <translation>When checked, the URL of the HTTP requests passing through this proxy is written in hexadecimal escapes.<byte value="xd"/>
[Note] With this option on, many web servers seem to refuse access.<byte value="xd"/>
[Hint] Only the request line of the HTTP header is converted.</translation>
    </message>
</context>
<context>
    <name>korvane::CResponseSettingPage</name>
    <message>
        <source>レスポンスヘッダ</source>
        <translation>Response header</translation>
    </message>
    <message>
        <source>新規(&amp;N)</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>変更(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>削除(&amp;D)</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>ヘッダオプションに値を設定する(&amp;S)</source>
        <translation>&amp;Set the field to a value</translation>
    </message>
    <message>
        <source>ヘッダオプションを削除する(&amp;R)</source>
        <translation>&amp;Remove the field</translation>
    </message>
    <message>
        <source>HTTPレスポンスヘッダのフィルタリング</source>
        <translation>HTTP response header filtering</translation>
    </message>
    <message>
        <source>設定値(&amp;V)</source>
        <translation>&amp;Value</translation>
    </message>
    <message>
        <source>HTTPによる通信が不可能になるため %1 はフィルタリングできません</source>
        <translation>%1 cannot be filtered: HTTP would no longer work</translation>
    </message>
    <message>
        <source>HTTPにおける制限のため %1 はフィルタリングできません</source>
        <translation>HTTP does not allow %1 to be filtered</translation>
    </message>
    <message>
        <source>レスポンスヘッダ設定</source>
        <translation>Add response header field</translation>
    </message>
    <message>
        <source>追加するフィルタ対象レスポンスヘッダ</source>
        <translation>Response header field to filter</translation>
    </message>
    <message>
        <source>HTTPプロトコル上の制約のため、このヘッダは操作できません</source>
        <translation>The HTTP protocol does not allow this field to be changed</translation>
    </message>
    <message>
        <source>既に同じヘッダオプションが登録されています</source>
        <translation>The same field is already in the list</translation>
    </message>
    <message>
        <source>メモリが不足しています</source>
        <translation>Not enough memory</translation>
    </message>
    <message>
        <source>レスポンスヘッダ変更</source>
        <translation>Change response header field</translation>
    </message>
    <message>
        <source>フィルタ対象レスポンスヘッダ(%1)の変更</source>
        <translation>Change the filtered response header field (%1)</translation>
    </message>
    <message>
        <source>HTTPプロトコルの制約のため、このヘッダは操作できません</source>
        <translation>The HTTP protocol does not allow this field to be changed</translation>
    </message>
    <message>
        <source>左のリストボックスで選択したヘッダオプションが存在すれば、削除します。</source>
        <translation>Removes the field selected in the list on the left, when it is present.</translation>
    </message>
    <message>
        <source>ヘッダを追加できませんでした</source>
        <translation>The field could not be added</translation>
    </message>
    <message>
        <source>左のリストボックスで選択したヘッダオプションに、指定した値を設定します。<byte value="xd"/>
選択したヘッダオプションが存在すれば値を変更し、存在しなければ追加します。</source>
        <translation>Sets the field selected in the list on the left to the given value.<byte value="xd"/>
A present field gets the new value; a missing one is added.</translation>
    </message>
    <message>
        <source>フィルタ対象のレスポンスヘッダを選択します。<byte value="xd"/>
オプションヘッダ名のみ（末尾のコロンは不要）を設定してください。ヘッダオプション値に関する情報は右側に表示されます。<byte value="xd"/>
【例】「Accept」、「Content-Encoding」など。</source>
        <translation>Selects the response header fields to filter.<byte value="xd"/>
Give the field name only (without the trailing colon). The value settings of the field are shown on the right.<byte value="xd"/>
[Example] &quot;Accept&quot;, &quot;Content-Encoding&quot; and the like.</translation>
    </message>
    <message>
        <source>HTTPプロトコルの通信に必要なヘッダは操作できません</source>
        <translation>A field that HTTP needs cannot be changed</translation>
    </message>
</context>
<context>
    <name>korvane::CServerSettingPage</name>
    <message>
        <source>サーバ設定1</source>
        <translation>Server 1</translation>
    </message>
    <message>
        <source>上位プロキシに接続する(&amp;U)</source>
        <translation>Connect to an &amp;upstream proxy</translation>
    </message>
    <message>
        <source>レジュームダウンロードを行う(&amp;R)</source>
        <translation>&amp;Resume broken downloads</translation>
    </message>
    <message>
        <source>HTTPによるリトライを行う(&amp;H)</source>
        <translation>Retry over &amp;HTTP</translation>
    </message>
    <message>
        <source>プロキシサーバ</source>
        <translation>Proxy server</translation>
    </message>
    <message>
        <source>受付TCP/IPポート番号(&amp;L)</source>
        <translation>&amp;Listening TCP/IP port</translation>
    </message>
    <message>
        <source>同時に処理するコネクション数(&amp;P)</source>
        <translation>&amp;Parallel connections</translation>
    </message>
    <message>
        <source>上位プロキシ</source>
        <translation>Upstream proxy</translation>
    </message>
    <message>
        <source>上位プロキシのアドレス(&amp;E)</source>
        <translation>Upstream proxy addr&amp;ess</translation>
    </message>
    <message>
        <source>上位プロキシのポート番号(&amp;T)</source>
        <translation>Upstream proxy por&amp;t</translation>
    </message>
    <message>
        <source>転送</source>
        <translation>Transfer</translation>
    </message>
    <message>
        <source>タイムアウト時間(&amp;O)</source>
        <translation>Time&amp;out</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>seconds</translation>
    </message>
    <message>
        <source>リトライ回数(&amp;Y)</source>
        <translation>Retr&amp;y count</translation>
    </message>
    <message>
        <source>回</source>
        <translation>times</translation>
    </message>
    <message>
        <source>チェックすると、HTTPプロキシ処理が実行されます。</source>
        <translation>When checked, the HTTP proxy serves requests.</translation>
    </message>
    <message>
        <source>上位プロキシのポート番号を指定します。0～65535の範囲で指定してください。</source>
        <translation>Sets the port of the upstream proxy, from 0 to 65535.</translation>
    </message>
    <message>
        <source>Webサーバが無応答になった場合に、応答を待つ時間を指定します。</source>
        <translation>Sets how long to wait when a web server stops answering.</translation>
    </message>
    <message>
        <source>サーバからの受信に失敗した際に再受信を行う回数を指定します。</source>
        <translation>Sets how often receiving is tried again when receiving from a server fails.</translation>
    </message>
    <message>
        <source>ブラウザからの要求を受付けるTCP/IPポート番号を指定します。ここに設定したもの同じ番号を、ブラウザ側のプロキシポート番号に設定するとプロキシを使用できます。<byte value="xd"/>
【注意】デフォルトのポート番号は%1です。1024～65535の範囲で変更できます。<byte value="xd"/>
</source>
        <translation>Sets the TCP/IP port on which requests from browsers are accepted. Set the same number as the proxy port in the browser to use the proxy.<byte value="xd"/>
[Note] The default port is %1. It can be changed within 1024 to 65535.<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>このソフトが同時に処理するHTTPコネクション数を１～64の範囲で指定します。デフォルト値は８です。<byte value="xd"/>
【参考】通常ブラウザは同時に４本程度のコネクションを使用するようです。個人的に使用する場合は、あまり大きな値を設定しても効果はありません。</source>
        <translation>Sets how many HTTP connections this program handles at the same time, from 1 to 64. The default is 8.<byte value="xd"/>
[Hint] Browsers usually seem to use about 4 connections at a time. For personal use a large value has no effect.</translation>
    </message>
    <message>
        <source>チェックすると、上位のプロキシに接続します。<byte value="xd"/>
プロバイダのプロキシやイントラネットのプロキシ(ファイアウォール)などを使用している場合には、設定が必要です。</source>
        <translation>When checked, requests go through an upstream proxy.<byte value="xd"/>
Needed when you use your provider&apos;s proxy or an intranet proxy (firewall).</translation>
    </message>
    <message>
        <source>接続する上位プロキシを指定します。<byte value="xd"/>
DNSホスト名か、ドット区切りのTCP/IPアドレスで指定してください。<byte value="xd"/>
【例】「proxy.example.ne.jp」、「127.0.0.1」</source>
        <translation>Sets the upstream proxy to connect to.<byte value="xd"/>
Give a DNS host name or a dotted TCP/IP address.<byte value="xd"/>
[Example] &quot;proxy.example.ne.jp&quot;, &quot;127.0.0.1&quot;</translation>
    </message>
    <message>
        <source>チェックすると、通信中にHTTPコネクションが切断された場合に、自動的にレジューム転送を行ってダウンロードを続行します。<byte value="xd"/>
【注意】サーバやブラウザから「レジューム転送可能」と指定されていないデータは、レジューム転送を行いません。<byte value="xd"/>
【参考】このソフトでのレジューム転送とは、ダウンロード途中で失敗したデータを最初から再ダウンロードせずに、失敗した箇所から再ダウンロードして通信時間を短縮する処理を指します。HTTP/1.1のバイトレンジオペレーションを使用します。</source>
        <translation>When checked, a download whose HTTP connection breaks is continued automatically with a resumed transfer.<byte value="xd"/>
[Note] Data that the server or the browser did not mark as resumable is not resumed.<byte value="xd"/>
[Hint] A resumed transfer downloads failed data again from the point where it failed instead of from the start, which saves time. It uses HTTP/1.1 byte ranges.</translation>
    </message>
    <message>
        <source>チェックすると、通信中にHTTPコネクションが切断された場合に、自動的にHTTPによる再ダウンロードを行います。<byte value="xd"/>
【参考】手動でブラウザの再読み込みボタンを押す場合と、通信にかかる時間は同じです。</source>
        <translation>When checked, a download whose HTTP connection breaks is downloaded again over HTTP automatically.<byte value="xd"/>
[Hint] It takes as long as pressing the browser&apos;s reload button by hand.</translation>
    </message>
    <message>
        <source>プロキシサーバを有効にする(&amp;V)</source>
        <translation>Enable the proxy ser&amp;ver</translation>
    </message>
    <message>
        <source>HTTPSトンネル</source>
        <translation>HTTPS tunnels</translation>
    </message>
    <message>
        <source>接続を許すポート番号(&amp;N)</source>
        <translation>Allowed tu&amp;nnel ports</translation>
    </message>
    <message>
        <source>無通信で閉じるまでの時間(&amp;I)</source>
        <translation>&amp;Idle time before closing</translation>
    </message>
    <message>
        <source>同時に開くトンネル数(&amp;X)</source>
        <translation>Ma&amp;ximum open tunnels</translation>
    </message>
    <message>
        <source>1 から 65535 までのポート番号を「;」で区切って入力してください。</source>
        <translation>Enter port numbers from 1 to 65535, separated by &quot;;&quot;.</translation>
    </message>
    <message>
        <source>HTTPS(CONNECT)のトンネルで接続してよいポート番号を「;」で区切って指定します。デフォルト値は「443;」です。<byte value="xd"/>
【注意】空にすると、トンネルはすべて拒否されます。</source>
        <translation>Sets the ports that HTTPS (CONNECT) tunnels may connect to, separated by &quot;;&quot;. The default is &quot;443;&quot;.<byte value="xd"/>
[Note] Left empty, every tunnel is refused.</translation>
    </message>
    <message>
        <source>トンネルで送受信がないまま、この時間が過ぎるとトンネルを閉じます。10～86400秒の範囲で指定します。デフォルト値は600秒です。</source>
        <translation>A tunnel with no traffic for this long is closed. From 10 to 86400 seconds; the default is 600 seconds.</translation>
    </message>
    <message>
        <source>同時に開いておけるトンネルの数を1～4096の範囲で指定します。デフォルト値は256です。<byte value="xd"/>
【参考】開いているトンネルは、同時に処理するコネクション数には数えられません。</source>
        <translation>Sets how many tunnels may be open at the same time, from 1 to 4096. The default is 256.<byte value="xd"/>
[Hint] Open tunnels do not count as parallel connections.</translation>
    </message>
    <message>
        <source>接続を続けて使う(キープアライブ)(&amp;K)</source>
        <translation>&amp;Keep connections alive</translation>
    </message>
    <message>
        <source>次の要求を待つ時間(&amp;W)</source>
        <translation>&amp;Wait for the next request</translation>
    </message>
    <message>
        <source>チェックすると、ブラウザとの接続を応答のあとも閉じずに次の要求に使います。Webサーバとの接続も、次の要求のためにしばらく残しておきます。<byte value="xd"/>
【参考】接続のたびに待たされることがなくなり、多数の画像などがあるページが速く表示されます。次の要求を待っている接続は、同時に処理するコネクション数には数えられません。</source>
        <translation>When checked, a browser connection stays open after an answer and carries the next request. Connections to web servers are kept for a while for the next request too.<byte value="xd"/>
[Note] No request waits for a new connection, so pages with many images appear sooner. A connection waiting for its next request does not count towards the parallel connections.</translation>
    </message>
    <message>
        <source>ブラウザが次の要求を送らないまま、この時間が過ぎると接続を閉じます。1～3600秒の範囲で指定します。デフォルト値は15秒です。</source>
        <translation>A browser connection that sends no further request for this long is closed. From 1 to 3600 seconds; the default is 15 seconds.</translation>
    </message>
    <message>
        <source>Webサーバの証明書を検証するときに、システムの証明書に加えて信頼するルート証明書のファイル(PEM形式)を指定します。<byte value="xd"/>
空欄にすると追加しません。</source>
        <translation>Sets a file (PEM) of root certificates trusted besides the system&apos;s when web servers&apos; certificates are checked.<byte value="xd"/>
Left empty, none is added.</translation>
    </message>
    <message>
        <source>チェックすると、HTTPSのページもこのプロキシが中身を読み取り、通常のページと同じようにキャッシュします。<byte value="xd"/>
【注意】このプロキシの証明書(「証明書を書き出す」で保存できます)を、ブラウザに信頼する認証局として登録する必要があります。チェックしない場合、HTTPSはトンネルで中継するだけで、キャッシュされません。<byte value="xd"/>
【参考】Webサーバの証明書は常に検証します。</source>
        <translation>When checked, this proxy opens HTTPS pages too and caches them like plain ones.<byte value="xd"/>
[Note] The browser must trust this proxy&apos;s certificate (save it with &quot;Save the certificate&quot;) as a certificate authority. Left unchecked, HTTPS is only relayed through a tunnel and not cached.<byte value="xd"/>
[Hint] Web servers&apos; certificates are always checked.</translation>
    </message>
    <message>
        <source>中身を読まずに、常にトンネルで中継するホストを「;」で区切って指定します。<byte value="xd"/>
【例】「example.com」はそのホストだけ、「.example.com」はそのホストと配下のすべてのホストです。<byte value="xd"/>
【参考】銀行など、証明書をブラウザで確かめたいサイトを指定してください。</source>
        <translation>Sets the hosts that are never opened and always relayed through a tunnel, separated by &quot;;&quot;.<byte value="xd"/>
[Example] &quot;example.com&quot; names that host only, &quot;.example.com&quot; that host and every host below it.<byte value="xd"/>
[Hint] Name sites such as banks whose certificates you want your browser to check itself.</translation>
    </message>
    <message>
        <source>このプロキシの認証局の証明書(PEM形式)をファイルに保存します。ブラウザやシステムに、信頼する認証局として登録してください。<byte value="xd"/>
【注意】秘密鍵は保存されません。認証局がまだない場合は、このとき作成されます。</source>
        <translation>Saves the certificate (PEM) of this proxy&apos;s certificate authority to a file. Make the browser or the system trust it as a certificate authority.<byte value="xd"/>
[Note] The private key is not saved. If there is no authority yet, it is made now.</translation>
    </message>
    <message>
        <source>HTTPSの中身を読んでキャッシュする(&amp;S)</source>
        <translation>Open HTTP&amp;S pages and cache them</translation>
    </message>
    <message>
        <source>参照</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>証明書を書き出す(&amp;C)...</source>
        <translation>Save the &amp;certificate...</translation>
    </message>
    <message>
        <source>HTTPS</source>
        <translation>HTTPS</translation>
    </message>
    <message>
        <source>中身を読まないホスト(&amp;B)</source>
        <translation>Hosts to &amp;bypass</translation>
    </message>
    <message>
        <source>追加のルート証明書(&amp;F)</source>
        <translation>Extra root certi&amp;ficates</translation>
    </message>
    <message>
        <source>ルート証明書ファイルの指定</source>
        <translation>Choose the root certificate file</translation>
    </message>
    <message>
        <source>証明書ファイル</source>
        <translation>Certificate files</translation>
    </message>
    <message>
        <source>全てのファイル</source>
        <translation>All files</translation>
    </message>
    <message>
        <source>証明書を書き出せません。
%1</source>
        <translation>The certificate cannot be saved.
%1</translation>
    </message>
    <message>
        <source>証明書の保存</source>
        <translation>Save the certificate</translation>
    </message>
    <message>
        <source>ファイル(%1)に保存できませんでした。</source>
        <translation>The file (%1) could not be written.</translation>
    </message>
</context>
<context>
    <name>FieldLimit</name>
    <message>
        <source>%1 文字以内で入力してください。</source>
        <translation>Enter at most %1 characters.</translation>
    </message>
</context>
<context>
    <name>HelpPage</name>
    <message>
        <source>korvane-help.html</source>
        <extracomment>The name of the help page inside the program; the English page is korvane-help_en.html.</extracomment>
        <translation>korvane-help_en.html</translation>
    </message>
</context>
<context>
    <name>MessageSink</name>
    <message>
        <source>メインキャッシュディレクトリ(%s)は存在しないか、メインキャッシュディレクトリとして
使用できません。

起動後に「設定」→「オプション」で表示される設定ダイアログの「キャッシュ」ページで
メインキャッシュディレクトリを設定してください。</source>
        <translation>The main cache directory (%s) does not exist or cannot be used as the main cache
directory.

After start-up, set the main cache directory on the &quot;Cache&quot; page of the settings
dialog (Settings -&gt; Options).</translation>
    </message>
    <message>
        <source>ログファイル(%s)が開けないため、ログ出力をOFFに設定します。<byte value="xd"/>
正しいパスを設定した後、ログ出力を手動でONに再設定してください。</source>
        <translation>The log file (%s) cannot be opened, so logging is switched off.<byte value="xd"/>
Set a correct path, then switch logging on again by hand.</translation>
    </message>
    <message>
        <source>HTTPSの傍受を開始できません。

%s</source>
        <translation>HTTPS interception cannot start.

%s</translation>
    </message>
    <message>
        <source>セッション管理を開始できません。

メモリなどのリソースが不足しているかもしれません。</source>
        <translation>The sessions cannot be started.

Memory or other resources may be short.</translation>
    </message>
    <message>
        <source>プロキシサーバを開始できません。（既に別のアプリケーションがTCP/IPポート(%s)を使用しています。）

同じ設定でこのソフトを複数起動できません。
また、Iniファイルの[%s]セクションの ListenPort= に設定したTCP/IPポート番号を、他のソフトが
使用していないか確認してください。</source>
        <translation>The proxy server cannot be started. (Another application already uses TCP/IP port %s.)

This program cannot run more than once with the same settings.
Also check that no other program uses the TCP/IP port set as ListenPort= in the [%s] section of the ini file.</translation>
    </message>
    <message>
        <source>HTTPリクエスト受付けを開始できません。（既に別のアプリケーションがTCP/IPポート(%s)を使用しています。）

同じ設定でこのソフトを複数起動できません。
また、Iniファイルの[%s]セクションの ListenPort= に設定したTCP/IPポート番号を、他のソフトが
使用していないか確認してください。</source>
        <translation>HTTP requests cannot be accepted. (Another application already uses TCP/IP port %s.)

This program cannot run more than once with the same settings.
Also check that no other program uses the TCP/IP port set as ListenPort= in the [%s] section of the ini file.</translation>
    </message>
    <message>
        <source>ソケット解放待ち処理がタイムアウトしました
強制的にクローズします</source>
        <translation>Waiting for the sockets to be released timed out
They are closed by force</translation>
    </message>
    <message>
        <source>Korvane : 停止中</source>
        <translation>Korvane : stopped</translation>
    </message>
    <message>
        <source>Korvane : オフライン</source>
        <translation>Korvane : offline</translation>
    </message>
    <message>
        <source>Korvane : キャッシュ有効</source>
        <translation>Korvane : cache on</translation>
    </message>
    <message>
        <source>Korvane : 無効</source>
        <translation>Korvane : offline, no cache</translation>
    </message>
    <message>
        <source>Korvane : キャッシュ無効</source>
        <translation>Korvane : cache off</translation>
    </message>
    <message>
        <source>アクセスログ(%s)が開けないため、アクセスログを出力しません。<byte value="xd"/>
正しいパスを設定した後、設定を読み込み直すか(korvane-server は SIGHUP)、再起動してください。</source>
        <translation>The access log (%s) cannot be opened, so no access log is written.<byte value="xd"/>
Set a correct path, then reload the settings (korvane-server: SIGHUP) or start the program again.</translation>
    </message>
    <message>
        <source>メインキャッシュディレクトリ(%s)は存在しないか、メインキャッシュディレクトリとして
使用できません。

プロファイル(%s)の[Cache]セクションの CacheDir= に使用できるディレクトリを設定し、
korvane-server に SIGHUP を送って設定を読み込み直してください。</source>
        <translation>The main cache directory (%s) does not exist or cannot be used as the main cache
directory.

Set CacheDir= in the [Cache] section of the profile (%s) to a directory that can be
used, then send korvane-server SIGHUP to reload the settings.</translation>
    </message>
    <message>
        <source>ログファイル(%s)が開けないため、ログ出力をOFFに設定します。

プロファイル(%s)の[Logfile]セクションの LogfileName= に正しいパスを設定し、
korvane-server に SIGHUP を送って設定を読み込み直してください。</source>
        <translation>The log file (%s) cannot be opened, so logging is switched off.

Set LogfileName= in the [Logfile] section of the profile (%s) to a correct path,
then send korvane-server SIGHUP to reload the settings.</translation>
    </message>
    <message>
        <source>アクセスログ(%s)が開けないため、アクセスログを出力しません。

プロファイル(%s)の[Logfile]セクションの AccessLogName= に正しいパスを設定し、
korvane-server に SIGHUP を送って設定を読み込み直してください。</source>
        <translation>The access log (%s) cannot be opened, so no access log is written.

Set AccessLogName= in the [Logfile] section of the profile (%s) to a correct path,
then send korvane-server SIGHUP to reload the settings.</translation>
    </message>
    <message>
        <source>HTTPリクエスト受付けを開始できません。（アドレス %s はこのコンピュータのアドレスではありません。）

--bind には、このコンピュータのネットワークインタフェースにあるアドレスを指定してください。</source>
        <translation>HTTP requests cannot be accepted. (The address %s is not one of this computer&apos;s addresses.)

Give --bind an address of one of this computer&apos;s network interfaces.</translation>
    </message>
    <message>
        <source>HTTPリクエスト受付けを開始できません。（TCP/IPポート(%s)で待ち受ける権限がありません。）

1024 未満のポートで待ち受けるには特別な権限が必要です。
Iniファイルの[%s]セクションの ListenPort= に 1024 以上のポート番号を設定してください。</source>
        <translation>HTTP requests cannot be accepted. (This program may not listen on TCP/IP port %s.)

Listening on a port below 1024 needs special privileges.
Set ListenPort= in the [%s] section of the ini file to a port number of 1024 or more.</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>error</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>warning</translation>
    </message>
    <message>
        <source>スタータープロファイル %s を書き込みました (CacheDir=%s)</source>
        <translation>wrote starter profile %s (CacheDir=%s)</translation>
    </message>
    <message>
        <source>%s は既にあります。変更しません</source>
        <translation>%s exists; left unchanged</translation>
    </message>
    <message>
        <source>%s を作成できません</source>
        <translation>cannot create %s</translation>
    </message>
    <message>
        <source>%s に書き込めません</source>
        <translation>cannot write %s</translation>
    </message>
    <message>
        <source>プロファイル %s を読み込み直しました</source>
        <translation>reloaded profile %s</translation>
    </message>
    <message>
        <source>プロファイル %s に [%s] セクションがありません。実行中の設定を保ち、終了時にもファイルを上書きしません</source>
        <translation>profile %s has no [%s] section; the running settings are kept and the file is not overwritten at exit</translation>
    </message>
    <message>
        <source>プロファイル %s を読めません。実行中の設定を保ちます</source>
        <translation>cannot read profile %s; the running settings are kept</translation>
    </message>
    <message>
        <source>ListenPort が %s に変わりました。次の起動までは %s で待ち受けます</source>
        <translation>ListenPort changed to %s; still listening on %s until the next start</translation>
    </message>
    <message>
        <source>ParallelProcess が %s に変わりました。次の起動までは %s 個のワーカーで動きます</source>
        <translation>ParallelProcess changed to %s; %s workers run until the next start</translation>
    </message>
    <message>
        <source>&apos;%s&apos; は IPv4 アドレスでも IPv6 アドレスでもありません</source>
        <translation>&apos;%s&apos; is not an IPv4 or IPv6 address</translation>
    </message>
    <message>
        <source>不明な引数 &apos;%s&apos;</source>
        <translation>unknown argument &apos;%s&apos;</translation>
    </message>
    <message>
        <source>HOME も XDG_CONFIG_HOME も設定されていません。--profile を指定してください</source>
        <translation>neither HOME nor XDG_CONFIG_HOME is set; use --profile</translation>
    </message>
    <message>
        <source>既定の設定で続けます</source>
        <translation>going on with the defaults</translation>
    </message>
    <message>
        <source>ポート %s で待ち受けています (プロファイル %s)</source>
        <translation>listening on port %s (profile %s)</translation>
    </message>
    <message>
        <source>停止します</source>
        <translation>stopping</translation>
    </message>
    <message>
        <source>[%s] %s=%s は使えないため、%s を使います</source>
        <translation>[%s] %s=%s cannot be taken; %s is used</translation>
    </message>
    <message>
        <source>%s は読み込み後に変更されていたため、そのまま残し、ここで変更した設定だけを書き込みました</source>
        <translation>%s changed since it was loaded; kept as it is, with the settings changed here written into it</translation>
    </message>
    <message>
        <source>%s は読み込み後に変更されていたため、そのまま残しました</source>
        <translation>%s changed since it was loaded; kept as it is</translation>
    </message>
</context>
<context>
    <name>StatusPages</name>
    <message>
        <source>オンラインになったら取得するページ</source>
        <translation>Pages to fetch when online</translation>
    </message>
    <message>
        <source>%s 件</source>
        <translation>Waiting: %s.</translation>
    </message>
    <message>
        <source>オフラインです。オンラインになると取得します。</source>
        <translation>Offline: they are fetched when Korvane goes online.</translation>
    </message>
    <message>
        <source>今すぐ取得</source>
        <translation>Fetch now</translation>
    </message>
    <message>
        <source>URLを追加</source>
        <translation>Add a URL</translation>
    </message>
    <message>
        <source>取得待ち</source>
        <translation>Waiting to be fetched</translation>
    </message>
    <message>
        <source>一覧</source>
        <translation>list</translation>
    </message>
    <message>
        <source>保存したページの検索</source>
        <translation>Search stored pages</translation>
    </message>
    <message>
        <source>検索</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>3文字以上の語で検索してください。</source>
        <translation>Search with words of three characters or more.</translation>
    </message>
    <message>
        <source>見つかりませんでした。</source>
        <translation>Nothing found.</translation>
    </message>
    <message>
        <source>前の20件</source>
        <translation>Previous 20</translation>
    </message>
    <message>
        <source>次の20件</source>
        <translation>Next 20</translation>
    </message>
    <message>
        <source>%s分前</source>
        <translation>%s min ago</translation>
    </message>
    <message>
        <source>現在</source>
        <translation>now</translation>
    </message>
    <message>
        <source>リクエスト</source>
        <translation>Requests</translation>
    </message>
    <message>
        <source>キャッシュから</source>
        <translation>From the cache</translation>
    </message>
    <message>
        <source>%s リクエスト %s 件、キャッシュから %s 件</source>
        <translation>%s: requests %s, from the cache %s</translation>
    </message>
    <message>
        <source>ヒット率 &lt;b&gt;%s&lt;/b&gt;</source>
        <translation>Hit ratio &lt;b&gt;%s&lt;/b&gt;</translation>
    </message>
    <message>
        <source>キャッシュから送って節約した量 &lt;b&gt;%s&lt;/b&gt;</source>
        <translation>Saved by answering from the cache &lt;b&gt;%s&lt;/b&gt;</translation>
    </message>
    <message>
        <source>オフラインモードです。キャッシュだけが答えます。</source>
        <translation>Offline: only the cache answers.</translation>
    </message>
    <message>
        <source>オンラインです。</source>
        <translation>Online.</translation>
    </message>
    <message>
        <source>オンラインにする</source>
        <translation>Go online</translation>
    </message>
    <message>
        <source>オフラインにする</source>
        <translation>Go offline</translation>
    </message>
    <message>
        <source>HTTPS のページはトンネルで中継されるため、キャッシュされません。キャッシュするには、プロファイルの [Https] セクションで Intercept=1 にして傍受を有効にし、このプロキシの証明書をブラウザに信頼させてください。</source>
        <translation>HTTPS pages are not cached, because they pass through tunnels; to cache them, turn interception on with Intercept=1 in the [Https] section of the profile and let the browser trust this proxy&apos;s certificate.</translation>
    </message>
    <message>
        <source>設定</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>バージョン</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>稼働時間</source>
        <translation>Up for</translation>
    </message>
    <message>
        <source>待ち受けポート</source>
        <translation>Listening port</translation>
    </message>
    <message>
        <source>メインキャッシュディレクトリ</source>
        <translation>Main cache directory</translation>
    </message>
    <message>
        <source>(なし)</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>キャッシュの上限</source>
        <translation>Cache limit</translation>
    </message>
    <message>
        <source>なし</source>
        <translation>none</translation>
    </message>
    <message>
        <source>オフラインモード</source>
        <translation>Offline mode</translation>
    </message>
    <message>
        <source>オン</source>
        <translation>on</translation>
    </message>
    <message>
        <source>オフ</source>
        <translation>off</translation>
    </message>
    <message>
        <source>HTTPS の認証局</source>
        <translation>HTTPS authority</translation>
    </message>
    <message>
        <source>上位プロキシ</source>
        <translation>Upstream proxy</translation>
    </message>
    <message>
        <source>使用しない</source>
        <translation>not used</translation>
    </message>
    <message>
        <source>開始からの集計</source>
        <translation>Since start</translation>
    </message>
    <message>
        <source>ネットワークから</source>
        <translation>From the network</translation>
    </message>
    <message>
        <source>拒否</source>
        <translation>Refused</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>Errors</translation>
    </message>
    <message>
        <source>トンネル</source>
        <translation>Tunnels</translation>
    </message>
    <message>
        <source>ヒット率</source>
        <translation>Hit ratio</translation>
    </message>
    <message>
        <source>キャッシュから送ったバイト数</source>
        <translation>Bytes sent from the cache</translation>
    </message>
    <message>
        <source>ネットワークから送ったバイト数</source>
        <translation>Bytes sent from the network</translation>
    </message>
    <message>
        <source>キャッシュと接続</source>
        <translation>Cache and connections</translation>
    </message>
    <message>
        <source>キャッシュのサイズ</source>
        <translation>Cache size</translation>
    </message>
    <message>
        <source>%s (%s バイト)</source>
        <translation>%s (%s B)</translation>
    </message>
    <message>
        <source>保存されたコピー</source>
        <translation>Stored copies</translation>
    </message>
    <message>
        <source>%s 件 (&lt;a href=&quot;%s&quot;&gt;一覧&lt;/a&gt;)</source>
        <translation>%s (&lt;a href=&quot;%s&quot;&gt;list&lt;/a&gt;)</translation>
    </message>
    <message>
        <source>開いている接続</source>
        <translation>Open connections</translation>
    </message>
    <message>
        <source>開いているトンネル</source>
        <translation>Open tunnels</translation>
    </message>
    <message>
        <source>最近のリクエスト (新しい順に最大100件)</source>
        <translation>Recent requests (newest first, at most 100)</translation>
    </message>
    <message>
        <source>時刻</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>判定</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>状態</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>サイズ</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>所要時間(ms)</source>
        <translation>Time taken (ms)</translation>
    </message>
    <message>
        <source>%s日 %s</source>
        <translation>%s d %s</translation>
    </message>
    <message>
        <source>Korvane の状況</source>
        <translation>Korvane status</translation>
    </message>
    <message>
        <source>この1時間の毎分のリクエスト</source>
        <translation>Requests per minute in the last hour</translation>
    </message>
    <message>
        <source>メトリクス</source>
        <translation>Metrics</translation>
    </message>
    <message>
        <source>表示</source>
        <translation>View</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>URLの先頭:</source>
        <translation>URL prefix:</translation>
    </message>
    <message>
        <source>一覧表示</source>
        <translation>List</translation>
    </message>
    <message>
        <source>%s 件中 %s 件を表示</source>
        <translation>%s matching, %s shown</translation>
    </message>
    <message>
        <source>状況ページへ</source>
        <translation>to the status page</translation>
    </message>
    <message>
        <source>この先頭で始まる %s 件をすべて削除</source>
        <translation>Remove all under this prefix (%s)</translation>
    </message>
    <message>
        <source>経過時間</source>
        <translation>Age</translation>
    </message>
</context>
</TS>
